// The string builtins (see the header).
//
// Index of this file
//   [SECTION] Text arguments, steps and the result builder
//   [SECTION] The range rule over characters and elements
//   [SECTION] Conversions: string, @@string@@, string_ext, string_format, handle_parse
//   [SECTION] Characters and measures
//   [SECTION] Searching
//   [SECTION] Cutting and editing
//   [SECTION] Case and character classes
//   [SECTION] Replacing and counting
//   [SECTION] Trimming and prefix tests
//   [SECTION] Splitting, joining, concatenating
//   [SECTION] string_foreach
#include "Files/Function/Function_String.h"
#include "Files/Function/Function_Range.h"

#include "Files/Asset/Asset_Main.h"
#include "Files/Audio/Audio_Sound.h"
#include "Files/Background/Background_Main.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/Layer/Layer_Manager.h"
#include "Files/Particle/Particle_Asset.h"
#include "Files/Particle/Particle_System.h"
#include "Files/Particle/Particle_Type.h"
#include "Files/Path/Path_Main.h"
#include "Files/Shader/Shader_Main.h"
#include "Files/Base/Utf8.h"
#include "Files/Graphics/Graphics_VertexBuffer.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Text.h"
#include "Files/Font/Font_Main.h"
#include "Files/Function/Function_Misc.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Script/Script_Main.h"
#include "Files/Sequence/Sequence_Main.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/TimeLine/TimeLine_Main.h"
#include "Files/TimeSource/TimeSource_Main.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <vector>

// [SECTION] Text arguments, steps and the result builder --------------------------------------

namespace
{
// The text of argument i, or null when it was not given.
const char* TextArg(RValue* args, int32_t argc, int32_t i)
{
    return i < argc ? VXGS(args, i) : nullptr;
}
// Reals in the 32-bit range truncate here as VXGI32 would; positions and counts
// are read on every call, and everything else goes the general way.
int32_t IntArg(RValue* args, int32_t argc, int32_t i, int32_t absent = 0)
{
    if (i >= argc) return absent;
    if (RValue_Kind(args[i]) == RVK_Number && args[i].val > -2147483649.0 && args[i].val < 2147483648.0)
        return (int32_t)args[i].val;
    return VXGI32(args, i);
}

// The start of the character after the one at p (*p is not the NUL); never past
// the NUL, whatever the lead byte claims.
inline const char* Next(const char* p)
{
    int32_t w = Utf8_CharWidth((uint8_t)*p);
    ++p;
    while (--w > 0 && *p)
        ++p;
    return p;
}

// Whether the eight bytes at p are ASCII and none is the NUL.
inline bool PlainWord(const char* p)
{
    uint64_t w;
    memcpy(&w, p, 8);
    return ((w | ((w - 0x0101010101010101ull) & ~w)) & 0x8080808080808080ull) == 0;
}

// Whether the 64 bytes at p are ASCII (the caller knows that none is the NUL).
inline uint64_t Load8(const char* p)
{
    uint64_t w;
    memcpy(&w, p, 8);
    return w;
}
inline bool AsciiBlock(const char* p)
{
    const uint64_t a = Load8(p) | Load8(p + 8) | Load8(p + 16) | Load8(p + 24);
    const uint64_t b = Load8(p + 32) | Load8(p + 40) | Load8(p + 48) | Load8(p + 56);
    return ((a | b) & 0x8080808080808080ull) == 0;
}

// Steps over up to count characters from p, never past end (the text's NUL or
// before it); *stepped (when given) counts them. ASCII runs go eight bytes at a
// time, everything else character by character as Next reads it.
const char* StepChars(const char* p, const char* end, int64_t count, int64_t* stepped = nullptr)
{
    int64_t k = 0;
    while (k < count && p < end && *p)
    {
        // No byte before end is the NUL, so a block only needs its high bits clear.
        for (int64_t room = std::min<int64_t>(count - k, end - p); room >= 64 && AsciiBlock(p); room -= 64)
        {
            p += 64;
            k += 64;
        }
        while (count - k >= 8 && end - p >= 8 && PlainWord(p))
        {
            p += 8;
            k += 8;
        }
        if (k < count && p < end && *p)
        {
            p = Next(p);
            ++k;
        }
    }
    if (stepped) *stepped = k;
    return p;
}

// Positions below 2 mean the first character; otherwise position - 1 characters
// are stepped over, stopping at the end (end: the NUL, found when not given).
// *stepped (when given) counts them.
const char* SkipTo(const char* s, int32_t position, int32_t* stepped = nullptr, const char* end = nullptr)
{
    int64_t k = 0;
    if (position >= 2) s = StepChars(s, end ? end : s + strlen(s), position - 1, &k);
    if (stepped) *stepped = (int32_t)k;
    return s;
}

// A text argument: its bytes, their end (the first NUL) and whether the text is
// plain (see RefString::IsPlain), which only string records can be. In a plain
// text a character is a byte, so a position is an offset and needs no walk.
struct TextView
{
    const char* s = nullptr; // null when the argument was not given
    const char* end = nullptr;
    bool plain = false;
    size_t Size() const { return (size_t)(end - s); }
};
TextView ViewArg(RValue* args, int32_t argc, int32_t i)
{
    TextView t;
    if (i >= argc) return t;
    const RValue& v = args[i];
    if (RValue_Kind(v) == RVK_String && v.pStr && v.pStr->IsPlain())
    {
        t.s = v.pStr->Text();
        t.end = t.s + v.pStr->Length();
        t.plain = true;
        return t;
    }
    t.s = VXGS(args, i);
    t.end = t.s + strlen(t.s);
    return t;
}

// The character at position in a plain text (positions below 2 mean the first),
// no further than its end: what SkipTo finds, without the walk.
inline const char* PlainAt(const TextView& t, int64_t position)
{
    return t.s + (position < 2 ? 0 : std::min<uint64_t>((uint64_t)(position - 1), t.Size()));
}

// SkipTo over a viewed text; *stepped (when given) counts the characters passed.
const char* ViewAt(const TextView& t, int32_t position, int32_t* stepped = nullptr)
{
    if (!t.plain) return SkipTo(t.s, position, stepped, t.end);
    const char* p = PlainAt(t, position);
    if (stepped) *stepped = (int32_t)(p - t.s);
    return p;
}

// The start of the character before p (p > start): back over continuation bytes.
inline const char* Prev(const char* start, const char* p)
{
    --p;
    while (p > start && ((uint8_t)*p & 0xC0) == 0x80)
        --p;
    return p;
}

void SetEmpty(RValue& r)
{
    RValue_SetString(&r, "");
}

// r takes over the record (its count of 1).
void SetRecord(RValue& r, RefString* s)
{
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r.flags = 0;
    r.kind = RVK_String;
    r.pStr = s;
}

// A result text grown in one block of the memory manager; sizes are counted in
// 64 bits and refused beyond the longest string. Finish hands the block to the
// result (no copy) or reports why there is none.
class TextOut
{
  public:
    explicit TextOut(const char* who) : m_who(who) {}
    ~TextOut() { MemMgr_Free(m_buf); }
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;

    // Room for n more bytes (besides the NUL).
    bool Reserve(uint64_t n)
    {
        if (m_failed) return false;
        const uint64_t need = (uint64_t)m_len + n;
        if (need > REFSTRING_MAX_LENGTH)
        {
            m_failed = TooLong;
            m_want = need;
            return false;
        }
        if (need + 1 <= m_cap) return true;
        uint64_t cap = m_cap < 256 ? 256 : (uint64_t)m_cap * 2;
        if (cap < need + 1) cap = need + 1;
        if (cap > (uint64_t)REFSTRING_MAX_LENGTH + 1) cap = (uint64_t)REFSTRING_MAX_LENGTH + 1;
        char* block = (char*)MemMgr_AllocNoClear((size_t)cap);
        if (!block)
        {
            m_failed = NoMemory;
            m_want = need;
            return false;
        }
        if (m_len) memcpy(block, m_buf, m_len);
        MemMgr_Free(m_buf);
        m_buf = block;
        m_cap = (size_t)cap;
        return true;
    }
    void Add(const char* p, size_t n)
    {
        if (!n || !Reserve(n)) return;
        memcpy(m_buf + m_len, p, n);
        m_len += n;
    }
    void Add(const char* p) { Add(p, strlen(p)); }
    // Room for n more bytes and the NUL, counted as written; null when refused.
    char* Extend(size_t n)
    {
        if (!Reserve(n)) return nullptr;
        char* at = m_buf + m_len;
        m_len += n;
        return at;
    }
    void AddByte(char c) { Add(&c, 1); }
    size_t Length() const { return m_len; }

    void Finish(RValue& r)
    {
        if (Reserve(0))
        {
            m_buf[m_len] = 0;
            RefString* s = RefString_CreateOwning(m_buf, (uint32_t)m_len);
            m_buf = nullptr;
            m_len = m_cap = 0;
            if (!s) return SetEmpty(r);
            return SetRecord(r, s);
        }
        SetEmpty(r);
        if (m_failed == TooLong) VM_Error("%s :: string too long", m_who);
        if (m_failed == NoMemory)
            VM_Error("%s :: out of memory for a string of %llu bytes", m_who, (unsigned long long)m_want);
    }

  private:
    enum Failure : uint8_t
    {
        None,
        TooLong,
        NoMemory
    };
    const char* m_who;
    char* m_buf = nullptr;
    size_t m_len = 0;
    size_t m_cap = 0;
    uint64_t m_want = 0;
    Failure m_failed = None;
};

// The builtin's registered name for messages.
const char* Who()
{
    return Function_GetName(g_pCurrentBuiltin);
}

// The builder only when the string cannot be had at once, for its messages.
void SetText(RValue& r, const char* p, size_t n)
{
    if (RefString* s = RefString_TryCreateLen(p, n)) return SetRecord(r, s);
    TextOut out(Who());
    out.Add(p, n);
    out.Finish(r);
}

// The array of argument i, or null with the builtin's own message.
RefArray* ArrayArg(RValue* args, int32_t argc, int32_t i, const char* message)
{
    if (i < argc && RValue_Kind(args[i]) == RVK_Array && args[i].pArr) return args[i].pArr;
    VM_Error("%s", message);
    return nullptr;
}

// The text of an element: strings as they are, other kinds in their text form.
struct ElementText
{
    TextBuffer tb;
    ~ElementText() { TextBuffer_Free(&tb); }
    const char* Of(RValue* v)
    {
        if (RValue_Kind(*v) == RVK_String) return RValue_StringText(*v);
        TextBuffer_Free(&tb);
        if (!TextBuffer_Init(&tb, 64)) return "";
        RValue_AppendString(&tb, v);
        return TextBuffer_Text(&tb);
    }
};
} // namespace

// [SECTION] Conversions: string, @@string@@, string_ext, string_format, handle_parse --------------

namespace
{
struct ScopedText
{
    TextBuffer tb;
    ~ScopedText() { TextBuffer_Free(&tb); }
};

void SetFromBuffer(RValue& r, TextBuffer* tb)
{
    SetText(r, TextBuffer_Text(tb), (size_t)TextBuffer_Length(tb));
}

// The format with its placeholders replaced by the texts.
void SetReplaced(RValue& r, const char* format, const char* const* texts, int32_t count, bool escapes)
{
    ScopedText text;
    if (!TextBuffer_Init(&text.tb, 128)) return SetEmpty(r);
    Misc_ReplacePlaceholders(&text.tb, format, texts, count, escapes);
    SetFromBuffer(r, &text.tb);
}

void StringWithFormat(RValue& r, int32_t argc, RValue* args, bool escapes)
{
    if (argc < 1)
    {
        SetEmpty(r);
        return;
    }
    if (RValue_Kind(args[0]) != RVK_String)
    {
        ScopedText text;
        if (!TextBuffer_Init(&text.tb, 256)) return SetEmpty(r);
        RValue_AppendString(&text.tb, &args[0]);
        return SetFromBuffer(r, &text.tb);
    }
    if (argc == 1)
    {
        RValue_Copy(&r, &args[0]);
        return;
    }
    std::vector<const char*> texts((size_t)argc - 1);
    for (int32_t i = 1; i < argc; ++i)
        texts[(size_t)i - 1] = VXGS(args, i);
    SetReplaced(r, RValue_StringText(args[0]), texts.data(), argc - 1, escapes);
}
} // namespace

void F_String(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    StringWithFormat(r, argc, args, true);
}

void F_StringTemplate(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    StringWithFormat(r, argc, args, false);
}

void F_StringExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc < 1 || RValue_Kind(args[0]) != RVK_String)
    {
        VM_Error("string_ext :: argument 0 is not a string");
        return;
    }
    RefArray* a = ArrayArg(args, argc, 1, "string_ext :: argument 1 is not an array");
    if (!a) return;
    const int32_t m = a->length;
    std::vector<const char*> texts((size_t)m);
    for (int32_t i = 0; i < m; ++i)
        texts[(size_t)i] = VXGS(RefArray_GetItem(a, i), 0);
    if (m == 0)
    {
        RValue_Copy(&r, &args[0]);
        return;
    }
    SetReplaced(r, RValue_StringText(args[0]), texts.data(), m, true);
}

// The longest text string_format makes. printf builds every digit of a precision
// in memory of its own before it prints one, so a width or a precision beyond
// this is refused before formatting, not after.
constexpr int64_t kFormatTextMax = (int64_t)1 << 20;

// The printf form is measured first and printed into a block of its own size,
// so no width or precision can write past the result.
void F_StringFormat(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc > 0 && RValue_Kind(args[0]) == RVK_String)
    {
        RValue_Copy(&r, &args[0]);
        return;
    }
    const double x = argc > 0 ? VXGR(args, 0) : 0.0;
    int64_t t = IntArg(args, argc, 1), d = IntArg(args, argc, 2);
    if (t < 0) t = 0;
    if (d < 0) d = 0;
    const int64_t width = t + d + (d > 0 ? 1 : 0);
    if (width > kFormatTextMax)
    {
        SetEmpty(r);
        VM_Error("string_format :: string too long");
        return;
    }
    const int n = snprintf(nullptr, 0, "%*.*f", (int)width, (int)d, x);
    if (n < 0)
    {
        SetEmpty(r);
        return;
    }
    TextOut out("string_format");
    if (char* at = out.Extend((size_t)n)) snprintf(at, (size_t)n + 1, "%*.*f", (int)width, (int)d, x);
    out.Finish(r);
}

namespace
{
template <typename T> bool LiveSlot(const DsTable<T>& t, int32_t i)
{
    return i >= 0 && i < t.used && t.slots[i];
}

// Whether index names something of the handle type; types without a table the
// runner can look in (debug references, particle emitters, which are numbered
// within their system, vertex formats, layers, flex panels) count as valid.
bool HandleExists(uint32_t code, int32_t index)
{
    if ((code >> 24) == 1)
    {
        switch (code & 0xFFFF)
        {
        case 2: return Audio_SoundExists(index);
        case 12:
        {
            // A tilemap is an element of a layer of the room the layer builtins use.
            CRoom* room = Layer_GetTargetRoom();
            const CLayerElement* e = room ? Layer_FindElement(room, index, nullptr) : nullptr;
            return e && e->kind == LAYER_ELEMENT_TILEMAP;
        }
        default: return Asset_GetName(index, (int32_t)(code & 0xFFFF)) != nullptr;
        }
    }
    switch (code)
    {
    case DS_REF_LIST: return LiveSlot(g_DsLists, index);
    case DS_REF_MAP: return LiveSlot(g_DsMaps, index);
    case DS_REF_GRID: return LiveSlot(g_DsGrids, index);
    case DS_REF_QUEUE: return LiveSlot(g_DsQueues, index);
    case DS_REF_STACK: return LiveSlot(g_DsStacks, index);
    case DS_REF_PRIORITY: return LiveSlot(g_DsPriorities, index);
    case 0x4000001: return index == -4 || (index >= 100000 && index <= g_InstanceIdCounter);
    case 0x4000004: return ParticleSystem_Exists(index);
    case 0x4000010: return ParticleType_Exists(index);
    case 0x8000001: return Buffer_Get(index) != nullptr;
    case VERTEX_BUFFER_REF_TYPE: return VB_Get(index) != nullptr;
    case 0x8000004: return GR_Surface_Exists(index);
    case REF_TIME_SOURCE: return TimeSource_Exists(index);
    default: return true;
    }
}

int32_t AssetIndexByName(uint32_t kind, const char* name)
{
    switch (kind)
    {
    case 0: return Object_Find(name);
    case 1: return Sprite_Find(name);
    case 2: return Audio_Find(name);
    case 3: return Room_FindByName(name);
    case 4: return Path_Find(name);
    case 6:
        for (int32_t i = 0; i < Font_Count(); ++i)
            if (Font_IsValid(i) && strcmp(Font_GetName(i), name) == 0) return i;
        return -1;
    case 7: return TimeLine_Find(name);
    case 8: return Shader_FindByName(name);
    case 9: return Sequence_Find(name);
    case 0xA: return AnimCurve_Find(name);
    case 0xB: return ParticleSystemAsset_FindByName(name);
    case 0xD: return Background_FindByName(name);
    case 5:
    {
        int32_t id = -1;
        return Function_Find(name, &id) ? id : -1;
    }
    default: return -1;
    }
}
} // namespace

void F_HandleParse(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char* text = TextArg(args, argc, 0);
    if (!text || strncmp(text, "ref ", 4) != 0) return;
    std::vector<char> copy(text, text + strlen(text) + 1);
    char* type = copy.data() + 4;
    char* space = strchr(type, ' ');
    if (!space) return;
    *space = 0;
    const int32_t found = Ref_FindType(type);
    if (found == -1) return;
    const uint32_t code = (uint32_t)found;
    char* indexText = space + 1;
    if (char* end = strchr(indexText, ' ')) *end = 0;
    int32_t index = atoi(indexText);
    if (index == 0 && !(isdigit((uint8_t)indexText[0]) || indexText[0] == '+' || indexText[0] == '-') &&
        (code >> 24) == 1)
        index = AssetIndexByName(code & 0xFFFF, indexText);
    if (!HandleExists(code, index)) index = code == 0x4000001 ? -4 : -1;
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r.v64 = Ref_Make(code, index);
    r.flags = 0;
    r.kind = RVK_Ref;
}

// [SECTION] Characters and measures -----------------------------------------------------------

void F_Chr(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    char bytes[4] = {};
    char* p = bytes;
    const uint32_t c = (uint32_t)IntArg(args, argc, 0);
    if (c) Utf8_EncodeChar(&p, c);
    SetText(r, bytes, (size_t)(p - bytes));
}

void F_AnsiChar(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char c = (char)(IntArg(args, argc, 0) & 0xFF);
    SetText(r, &c, c ? 1 : 0);
}

void F_Ord(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char* s = TextArg(args, argc, 0);
    RValue_SetReal(r, s ? (double)Utf8_DecodeChar(&s) : 0.0);
}

void F_StringLength(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc > 0 && RValue_Kind(args[0]) == RVK_String && args[0].pStr && args[0].pStr->IsPlain())
        return RValue_SetReal(r, args[0].pStr->Length());
    RValue_SetReal(r, Utf8_CharCount(TextArg(args, argc, 0)));
}

void F_StringByteLength(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const TextView t = ViewArg(args, argc, 0);
    RValue_SetReal(r, t.s ? (double)t.Size() : 0.0);
}

void F_StringCharAt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const TextView t = ViewArg(args, argc, 0);
    if (!t.s) return SetEmpty(r);
    const char* p = ViewAt(t, IntArg(args, argc, 1));
    SetText(r, p, *p ? (size_t)(Next(p) - p) : 0);
}

void F_StringOrdAt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const TextView t = ViewArg(args, argc, 0);
    double v = -1;
    if (t.s)
    {
        const int32_t position = IntArg(args, argc, 1);
        const int32_t want = position >= 2 ? position - 1 : 0;
        int32_t stepped = 0;
        const char* p = t.s;
        if (t.plain)
        {
            stepped = (int32_t)std::min<size_t>((size_t)want, t.Size());
            p += stepped;
        }
        else
            for (; stepped < want && *p; ++stepped)
                p = Next(p);
        // Just past the last character the NUL decodes to 0; further out is -1.
        if (stepped == want) v = Utf8_DecodeChar(&p);
    }
    RValue_SetReal(r, v);
}

// Past the end gives the last byte; the empty text gives 0 (nothing to read).
void F_StringByteAt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const TextView t = ViewArg(args, argc, 0);
    const int64_t n = t.s ? (int64_t)t.Size() : 0;
    if (n == 0) return RValue_SetReal(r, 0);
    int64_t i = IntArg(args, argc, 1);
    if (i < 1) i = 1;
    if (i > n) i = n;
    RValue_SetReal(r, (uint8_t)t.s[i - 1]);
}

void F_StringSetByteAt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char* s = TextArg(args, argc, 0);
    if (!s) return SetEmpty(r);
    const size_t n = strlen(s);
    std::vector<char> copy(s, s + n + 1);
    const int32_t position = IntArg(args, argc, 1);
    const int32_t value = IntArg(args, argc, 2);
    SetText(r, copy.data(), n);
    if (position < 1 || (size_t)position > n)
    {
        VM_Error("string_set_byte_at : index beyond end of string");
        return;
    }
    copy[(size_t)position - 1] = (char)(value & 0xFF);
    SetText(r, copy.data(), strlen(copy.data()));
}

// [SECTION] Searching --------------------------------------------------------------------------

namespace
{
// The first place in [from, end) where the ns bytes of sub (ns >= 1) stand; null
// when none. memchr finds candidates for the first byte and a compare checks
// them: what games search for mostly starts with a byte that is rare in the text,
// and then this runs at memchr's speed. After many false starts the rest goes to
// memmem, whose time stays linear on texts made to defeat the first way.
const char* FindBytes(const char* from, const char* end, const char* sub, size_t ns)
{
    if ((size_t)(end - from) < ns) return nullptr;
    const char* last = end - ns; // the last place a match can start
    int32_t misses = 0;
    for (const char* p = from; p <= last; ++p)
    {
        p = (const char*)memchr(p, sub[0], (size_t)(last - p) + 1);
        if (!p) return nullptr;
        if (memcmp(p + 1, sub + 1, ns - 1) == 0) return p;
        if (++misses == 16) return (const char*)memmem(p + 1, (size_t)(end - p - 1), sub, ns);
    }
    return nullptr;
}

// Position (1-based, from p) of the first match of sub at a character start
// from p on; 0 when none. Characters are counted once, up to each match found;
// in a plain text every byte starts one.
int32_t FindForwards(const char* p, const char* end, const char* sub, bool plain)
{
    const size_t ns = strlen(sub);
    if (ns == 0) return 1;
    if (plain)
    {
        const char* m = FindBytes(p, end, sub, ns);
        return m ? (int32_t)(m - p + 1) : 0;
    }
    int64_t k = 0;       // characters before at
    const char* at = p;  // a character start
    for (const char* from = p;;)
    {
        const char* m = FindBytes(from, end, sub, ns);
        if (!m) return 0;
        int64_t stepped = 0;
        at = StepChars(at, m, INT64_MAX, &stepped);
        k += stepped;
        if (at == m) return (int32_t)(k + 1);
        from = at; // the match began inside a character: on from the next start
    }
}

// From the character at from backwards to the first: the position of the first
// character where sub matches; 0 when none. The walk back stops at from, at every
// byte that is not a continuation byte and at the first byte, so the places the
// first byte of sub stands are found by memrchr and kept when the walk stops
// there. The characters are counted once, at the match, as the forward walk
// counts them; in a plain text every byte starts one.
int32_t FindBackwards(const TextView& t, const char* from, const char* sub)
{
    const char* s = t.s;
    const size_t ns = strlen(sub);
    const size_t n = t.Size();
    const char* match = nullptr;
    if (ns == 0) match = from;
    else if (ns <= n)
        for (const char* p = std::min(from, s + n - ns);; --p)
        {
            p = (const char*)memrchr(s, sub[0], (size_t)(p - s) + 1);
            if (!p) return 0;
            if ((p == from || p == s || ((uint8_t)*p & 0xC0) != 0x80) && memcmp(p + 1, sub + 1, ns - 1) == 0)
            {
                match = p;
                break;
            }
            if (p == s) return 0;
        }
    if (!match) return 0;
    if (t.plain) return (int32_t)(match - s + 1);
    int64_t stepped = 0;
    StepChars(s, match, INT64_MAX, &stepped);
    return (int32_t)(stepped + 1);
}
} // namespace

void F_StringPos(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char* sub = TextArg(args, argc, 0);
    const TextView t = ViewArg(args, argc, 1);
    RValue_SetReal(r, sub && t.s ? FindForwards(t.s, t.end, sub, t.plain) : 0);
}

void F_StringPosExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char* sub = TextArg(args, argc, 0);
    const TextView t = ViewArg(args, argc, 1);
    const int32_t start = IntArg(args, argc, 2);
    if (!sub || !t.s || start < 0) return RValue_SetReal(r, 0);
    int32_t stepped = 0;
    const char* p = ViewAt(t, start, &stepped);
    const int32_t found = FindForwards(p, t.end, sub, t.plain);
    RValue_SetReal(r, found ? found + stepped : 0);
}

void F_StringLastPos(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char* sub = TextArg(args, argc, 0);
    const TextView t = ViewArg(args, argc, 1);
    if (!sub || !t.s || !*t.s) return RValue_SetReal(r, 0);
    RValue_SetReal(r, FindBackwards(t, Prev(t.s, t.end), sub));
}

void F_StringLastPosExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char* sub = TextArg(args, argc, 0);
    const TextView t = ViewArg(args, argc, 1);
    const int32_t start = IntArg(args, argc, 2);
    if (!sub || !t.s || !*t.s || start < 0) return RValue_SetReal(r, 0);
    const char* p = ViewAt(t, start);
    if (!*p) p = Prev(t.s, p);
    RValue_SetReal(r, FindBackwards(t, p, sub));
}

// [SECTION] Cutting and editing ------------------------------------------------------------------

void F_StringCopy(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const TextView t = ViewArg(args, argc, 0);
    const int32_t count = IntArg(args, argc, 2);
    if (!t.s || count <= 0) return SetEmpty(r);
    const char* from = ViewAt(t, IntArg(args, argc, 1));
    const char* to = t.plain ? from + std::min<size_t>((size_t)count, (size_t)(t.end - from))
                             : StepChars(from, t.end, count);
    SetText(r, from, (size_t)(to - from));
}

void F_StringDelete(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const TextView t = ViewArg(args, argc, 0);
    const char* s = t.s;
    if (!s) return SetEmpty(r);
    int32_t position = IntArg(args, argc, 1);
    const int32_t count = IntArg(args, argc, 2);
    if (position > 0) --position;
    const int32_t n = t.plain ? (int32_t)t.Size() : Utf8_CharCount(s);
    if (position < -n || position >= n)
    {
        VM_Warning("string_delete :: index is not within the string bounds.\n");
        SetText(r, s, t.Size());
        return;
    }
    ArrayRange range;
    Range_Resolve("string_delete", position, count, n, &range, RANGE_CLAMP);
    const int32_t first = range.Low();
    const char* a = ViewAt(t, first + 1);
    const char* b = a;
    if (t.plain) b += std::min<size_t>((size_t)std::max(range.count, 0), (size_t)(t.end - a));
    else
        for (int32_t k = 0; k < range.count && *b; ++k)
            b = Next(b);
    TextOut out("string_delete");
    out.Reserve(t.Size());
    out.Add(s, (size_t)(a - s));
    out.Add(b, (size_t)(t.end - b));
    out.Finish(r);
}

void F_StringInsert(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char* sub = TextArg(args, argc, 0);
    TextView t = ViewArg(args, argc, 1);
    if (!t.s) t.s = t.end = "";
    if (!sub) sub = "";
    const size_t nsub = strlen(sub);
    const char* at = ViewAt(t, IntArg(args, argc, 2));
    TextOut out("string_insert");
    out.Reserve((uint64_t)t.Size() + nsub);
    out.Add(t.s, (size_t)(at - t.s));
    out.Add(sub, nsub);
    out.Add(at, (size_t)(t.end - at));
    out.Finish(r);
}

void F_StringRepeat(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char* s = TextArg(args, argc, 0);
    const int32_t count = IntArg(args, argc, 1);
    if (!s || count < 1) return SetEmpty(r);
    const size_t n = strlen(s);
    TextOut out("string_repeat");
    if (out.Reserve((uint64_t)n * (uint64_t)count))
        for (int32_t k = 0; k < count; ++k)
            out.Add(s, n);
    out.Finish(r);
}

// [SECTION] Case and character classes ------------------------------------------------------------

namespace
{
void MapCase(RValue& r, int32_t argc, RValue* args, bool upper)
{
    const char* s = TextArg(args, argc, 0);
    if (!s) return SetEmpty(r);
    TextOut out(upper ? "string_upper" : "string_lower");
    out.Reserve(strlen(s));
    while (*s)
    {
        uint32_t c = Utf8_DecodeChar(&s);
        if (c < 0x80)
        {
            if (upper && c >= 'a' && c <= 'z') c -= 32;
            else if (!upper && c >= 'A' && c <= 'Z') c += 32;
        }
        else if (upper ? iswlower((wint_t)c) : iswupper((wint_t)c))
            c = (uint32_t)(upper ? towupper((wint_t)c) : towlower((wint_t)c));
        char bytes[4];
        char* p = bytes;
        Utf8_EncodeChar(&p, c);
        out.Add(bytes, (size_t)(p - bytes));
    }
    out.Finish(r);
}

enum class Keep
{
    Letters,
    Digits,
    LettersDigits
};

bool LeadPasses(uint8_t lead, Keep keep)
{
    const bool digit = lead >= '0' && lead <= '9';
    if (keep == Keep::Digits) return digit;
    const bool alpha = lead < 0x80 ? ((lead | 0x20) >= 'a' && (lead | 0x20) <= 'z') : iswalpha((wint_t)lead) != 0;
    return alpha || (keep == Keep::LettersDigits && digit);
}

void KeepClass(RValue& r, int32_t argc, RValue* args, Keep keep)
{
    const char* s = TextArg(args, argc, 0);
    if (!s) return SetEmpty(r);
    TextOut out(Who());
    out.Reserve(strlen(s));
    while (*s)
    {
        const char* next = Next(s);
        if (LeadPasses((uint8_t)*s, keep)) out.Add(s, (size_t)(next - s));
        s = next;
    }
    out.Finish(r);
}
} // namespace

void F_StringLower(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    MapCase(r, argc, args, false);
}
void F_StringUpper(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    MapCase(r, argc, args, true);
}
void F_StringLetters(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    KeepClass(r, argc, args, Keep::Letters);
}
void F_StringDigits(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    KeepClass(r, argc, args, Keep::Digits);
}
void F_StringLettersDigits(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    KeepClass(r, argc, args, Keep::LettersDigits);
}

// [SECTION] Replacing and counting -----------------------------------------------------------------

namespace
{
// The next match of sub (ns >= 1 bytes) at a character start at or after p (a
// character start), or null. The characters up to a byte match are stepped over
// once; a match that begins inside a character is passed by.
const char* NextMatch(const char* p, const char* end, const char* sub, size_t ns, bool plain)
{
    for (;;)
    {
        const char* m = FindBytes(p, end, sub, ns);
        if (!m || plain) return m;
        p = StepChars(p, m, INT64_MAX);
        if (p == m) return m;
    }
}

// After a match the walk goes on from the end of the replaced bytes, so the
// characters after it are counted from there.
void Replace(RValue& r, int32_t argc, RValue* args, bool all)
{
    const TextView t = ViewArg(args, argc, 0);
    const char* s = t.s;
    const char* old = TextArg(args, argc, 1);
    const char* with = TextArg(args, argc, 2);
    if (!s) return SetEmpty(r);
    if (!old || !*old) return SetText(r, s, t.Size());
    if (!with) with = "";
    const size_t no = strlen(old), nw = strlen(with);
    TextOut out(all ? "string_replace_all" : "string_replace");
    const char* literal = s;
    for (const char* p = s; const char* m = NextMatch(p, t.end, old, no, t.plain);)
    {
        out.Add(literal, (size_t)(m - literal));
        out.Add(with, nw);
        p = literal = m + no;
        if (!all) break;
    }
    out.Add(literal, (size_t)(t.end - literal));
    out.Finish(r);
}
} // namespace

void F_StringReplace(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Replace(r, argc, args, false);
}
void F_StringReplaceAll(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Replace(r, argc, args, true);
}

void F_StringCount(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char* sub = TextArg(args, argc, 0);
    const TextView t = ViewArg(args, argc, 1);
    if (!sub || !t.s) return RValue_SetReal(r, 0);
    const size_t ns = strlen(sub);
    double count = 0;
    // The empty text matches at every character; matches may overlap.
    if (ns == 0)
    {
        int64_t characters = (int64_t)t.Size();
        if (!t.plain) StepChars(t.s, t.end, INT64_MAX, &characters);
        count = (double)characters;
    }
    else
        for (const char* p = t.s; const char* m = NextMatch(p, t.end, sub, ns, t.plain); p = t.plain ? m + 1 : Next(m))
            ++count;
    RValue_SetReal(r, count);
}

void F_StringHashToNewline(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char* s = TextArg(args, argc, 0);
    if (!s) return SetEmpty(r);
    TextOut out("string_hash_to_newline");
    out.Reserve(strlen(s));
    // Bytes are enough: # and backslash never occur inside a multi-byte character.
    for (; *s; ++s)
    {
        if (s[0] == '\\' && s[1] == '#')
        {
            out.AddByte('#');
            ++s;
        }
        else if (*s == '#')
            out.Add("\r\n", 2);
        else
            out.AddByte(*s);
    }
    out.Finish(r);
}

// [SECTION] Trimming and prefix tests ---------------------------------------------------------------

namespace
{
// The listed strings (all must be strings); false with the builtin's message.
bool TrimList(RValue* args, int32_t argc, std::vector<const char*>* list)
{
    RefArray* a = Arg_GetArray(args, 1, false);
    bool ok = a != nullptr;
    for (int32_t i = 0; ok && i < a->length; ++i)
    {
        RValue* e = RefArray_GetItem(a, i);
        if (RValue_Kind(*e) != RVK_String) ok = false;
        else list->push_back(RValue_StringText(*e));
    }
    (void)argc;
    if (!ok) VM_Error("%s :: argument1 should be an array of strings", Who());
    return ok;
}

// The first listed string that ends at end (start..end), or 0.
size_t MatchAtEnd(const char* start, const char* end, const std::vector<const char*>& list)
{
    for (const char* t : list)
    {
        const size_t n = strlen(t);
        if (n && (size_t)(end - start) >= n && memcmp(end - n, t, n) == 0) return n;
    }
    return 0;
}
size_t MatchAtStart(const char* start, const char* end, const std::vector<const char*>& list)
{
    for (const char* t : list)
    {
        const size_t n = strlen(t);
        if (n && (size_t)(end - start) >= n && memcmp(start, t, n) == 0) return n;
    }
    return 0;
}

void Trim(RValue& r, int32_t argc, RValue* args, bool front, bool back, const char* countMessage)
{
    if (argc != 1 && argc != 2)
    {
        VM_Error("%s", countMessage);
        return;
    }
    const char* s = TextArg(args, argc, 0);
    if (!s) return;
    std::vector<const char*> list;
    if (argc == 2 && !TrimList(args, argc, &list)) return;
    const char* a = s;
    const char* b = s + strlen(s);
    if (front)
    {
        if (argc == 1)
            while (*a && Utf8_IsSpace(a))
                a = Next(a);
        else
            while (size_t n = MatchAtStart(a, b, list))
                a += n;
    }
    if (back)
    {
        if (argc == 1)
        {
            // Up to the end of the last character that is not white space.
            const char* keep = a;
            for (const char* p = a; *p;)
            {
                const char* q = Next(p);
                if (!Utf8_IsSpace(p)) keep = q;
                p = q;
            }
            b = keep;
        }
        else
            while (size_t n = MatchAtEnd(a, b, list))
                b -= n;
    }
    SetText(r, a, (size_t)(b - a));
}
} // namespace

void F_StringTrimStart(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Trim(r, argc, args, true, false, "string_trim_start:: function expects either 1 or 2 arguments");
}
void F_StringTrimEnd(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Trim(r, argc, args, false, true, "string_trim_end :: function expects either 1 or 2 arguments");
}
void F_StringTrim(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    Trim(r, argc, args, true, true, "string_trim :: function expects either 1 or 2 arguments");
}

void F_StringStartsWith(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char* s = TextArg(args, argc, 0);
    const char* t = TextArg(args, argc, 1);
    const size_t ns = s ? strlen(s) : 0, nt = t ? strlen(t) : 0;
    RValue_SetBool(r, s && t && nt <= ns && memcmp(s, t, nt) == 0);
}
void F_StringEndsWith(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char* s = TextArg(args, argc, 0);
    const char* t = TextArg(args, argc, 1);
    const size_t ns = s ? strlen(s) : 0, nt = t ? strlen(t) : 0;
    RValue_SetBool(r, s && t && nt <= ns && memcmp(s + ns - nt, t, nt) == 0);
}

// [SECTION] Splitting, joining, concatenating -------------------------------------------------------

namespace
{
struct Piece
{
    const char* p;
    size_t n;
};

// An array of the pieces as strings (the first piece at index 0); the storage is
// allocated once, by the store to the last index.
void SetPieces(RValue& r, const std::vector<Piece>& pieces)
{
    RefArray* a = RefArray_Create();
    if (!a) return;
    if (RValue_IsCounted(r)) RValue_Free(&r);
    r.flags = 0;
    r.kind = RVK_Array;
    r.pArr = a;
    const int32_t n = (int32_t)pieces.size();
    if (!RefArray_Reserve(a, n)) return;
    a->length = n;
    for (int32_t i = n - 1; i >= 0; --i)
    {
        RValue* slot = RefArray_GetItem(a, i);
        slot->flags = 0;
        slot->kind = RVK_String;
        slot->pStr = RefString_CreateLen(pieces[(size_t)i].p, pieces[(size_t)i].n);
    }
}

void Split(RValue& r, int32_t argc, RValue* args, const std::vector<const char*>& delimiters, bool whole)
{
    const char* s = TextArg(args, argc, 0);
    if (!s) s = "";
    const bool removeEmpty = argc > 2 && VXGB(args, 2);
    const double most = argc > 3 ? VXGR(args, 3) : 2147483647.0;
    std::vector<Piece> pieces;
    const size_t n = strlen(s);
    if (whole)
    {
        if (!(removeEmpty && n == 0)) pieces.push_back({s, n});
        return SetPieces(r, pieces);
    }
    const char* end = s + n;
    const char* start = s;
    double splits = 0;
    size_t shortest = SIZE_MAX;
    for (const char* d : delimiters)
        shortest = std::min(shortest, strlen(d));
    for (const char* p = s; *p && splits < most && (size_t)(end - p) >= shortest;)
    {
        size_t matched = 0;
        for (const char* d : delimiters)
        {
            const size_t nd = strlen(d);
            if ((size_t)(end - p) >= nd && memcmp(p, d, nd) == 0)
            {
                matched = nd;
                break;
            }
        }
        if (!matched)
        {
            p = Next(p);
            continue;
        }
        if (!(removeEmpty && p == start)) pieces.push_back({start, (size_t)(p - start)});
        ++splits;
        p += matched;
        start = p;
    }
    if (!(removeEmpty && start == end)) pieces.push_back({start, (size_t)(end - start)});
    SetPieces(r, pieces);
}

// Appends the texts of the elements the range chooses; false when the offset was
// outside (the warning is printed).
bool AppendRange(TextOut& out, RefArray* a, int32_t argc, RValue* args, int32_t first, const char* delimiter)
{
    const int32_t n = a->length;
    const double o = argc > first ? VXGR(args, first) : 0.0;
    const double c = argc > first + 1 ? VXGR(args, first + 1) : (double)n;
    ArrayRange range;
    if (!Range_Resolve(Who(), o, c, n, &range)) return false;
    ElementText text;
    for (int32_t k = 0; k < range.count; ++k)
    {
        const int32_t i = range.At(k);
        if (k && delimiter) out.Add(delimiter);
        out.Add(text.Of(RefArray_GetItem(a, i)));
    }
    return true;
}
} // namespace

void F_StringSplit(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const char* delimiter = TextArg(args, argc, 1);
    const double most = argc > 3 ? VXGR(args, 3) : 2147483647.0;
    if (!delimiter || !*delimiter || !(most > 0))
    {
        // The first argument itself, whatever its kind.
        RefArray* a = RefArray_Create();
        if (!a) return;
        if (RValue_IsCounted(r)) RValue_Free(&r);
        r.flags = 0;
        r.kind = RVK_Array;
        r.pArr = a;
        if (argc > 0 && RefArray_Reserve(a, 1))
        {
            a->length = 1;
            RValue_Copy(RefArray_GetItem(a, 0), &args[0]);
        }
        return;
    }
    Split(r, argc, args, {delimiter}, false);
}

void F_StringSplitExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RefArray* a = ArrayArg(args, argc, 1, "string_split_ext :: argument 1 is not an array");
    if (!a) return;
    std::vector<const char*> delimiters;
    for (int32_t i = 0; i < a->length; ++i)
    {
        RValue* e = RefArray_GetItem(a, i);
        const char* t = VXGS(e, 0);
        if (t && *t) delimiters.push_back(t);
    }
    const double most = argc > 3 ? VXGR(args, 3) : 2147483647.0;
    Split(r, argc, args, delimiters, delimiters.empty() || !(most > 0));
}

void F_StringJoin(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc < 2) return SetEmpty(r);
    const char* delimiter = TextArg(args, argc, 0);
    TextOut out("string_join");
    ElementText text;
    for (int32_t i = 1; i < argc; ++i)
    {
        if (i > 1) out.Add(delimiter);
        out.Add(text.Of(&args[i]));
    }
    out.Finish(r);
}

void F_StringJoinExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc < 2) return SetEmpty(r);
    RefArray* a = ArrayArg(args, argc, 1, "string_join_ext :: argument 1 is not an array");
    if (!a) return;
    const char* delimiter = TextArg(args, argc, 0);
    std::vector<char> kept(delimiter, delimiter + strlen(delimiter) + 1);
    TextOut out("string_join_ext");
    if (!AppendRange(out, a, argc, args, 2, kept.data())) return SetEmpty(r);
    out.Finish(r);
}

void F_StringConcat(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc < 1)
    {
        VM_Error("string_concat :: needs at least 1 argument to operate on");
        return;
    }
    if (argc == 1 && RValue_Kind(args[0]) == RVK_String)
    {
        RValue_Copy(&r, &args[0]);
        return;
    }
    TextOut out("string_concat");
    ElementText text;
    for (int32_t i = 0; i < argc; ++i)
        out.Add(text.Of(&args[i]));
    out.Finish(r);
}

void F_StringConcatExt(RValue& r, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    RefArray* a = ArrayArg(args, argc, 0, "string_concat_ext :: argument 0 is not an array");
    if (!a) return;
    TextOut out("string_concat_ext");
    if (!AppendRange(out, a, argc, args, 1, nullptr)) return SetEmpty(r);
    out.Finish(r);
}

// [SECTION] string_foreach ----------------------------------------------------------------------------

void F_StringForeach(RValue& r, CScriptObject* self, CScriptObject* other, int32_t argc, RValue* args)
{
    (void)r;
    if (argc < 2) return;
    RValue* fn = Arg_GetCallable(args, 1, self, other);
    if (!fn) return;
    const char* text = TextArg(args, argc, 0);
    // A private copy: the callback may drop the last reference to the text.
    std::vector<char> s(text, text + strlen(text) + 1);
    const int32_t n = Utf8_CharCount(s.data());
    int32_t position = IntArg(args, argc, 2, 1);
    if (position > 0) --position;
    if (position < -n || position >= n)
    {
        VM_Warning("string_foreach :: index is not within the string bounds.\n");
        return;
    }
    const double length = argc > 3 ? VXGR(args, 3) : (double)n;
    ArrayRange range;
    Range_Resolve("string_foreach", position, length, n, &range, RANGE_CLAMP);
    // Character starts, so walking backwards never rescans.
    std::vector<uint32_t> starts;
    starts.reserve((size_t)n + 1);
    for (const char* p = s.data(); *p; p = Next(p))
        starts.push_back((uint32_t)(p - s.data()));
    starts.push_back((uint32_t)(s.size() - 1));
    // The call's values are released however the call ends (a script error throws).
    struct CallValues
    {
        RValue args[2] = {RValue_Undefined(), RValue_Undefined()};
        RValue out = RValue_Undefined();
        ~CallValues()
        {
            RValue_Free(&args[0]);
            RValue_Free(&out);
        }
    };
    for (int32_t k = 0; k < range.count; ++k)
    {
        const int32_t i = range.At(k);
        CallValues call;
        SetText(call.args[0], s.data() + starts[(size_t)i], starts[(size_t)i + 1] - starts[(size_t)i]);
        call.args[1] = RValue_Real(i + 1);
        if (Method_Call(self, other, &call.out, fn, 2, call.args) == 2) return;
    }
}
