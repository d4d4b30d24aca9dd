// Value text and conversions (see Code_Text.h).
//
// Index of this file
//   [SECTION] Text buffers
//   [SECTION] CStringBuilder
//   [SECTION] Print guard
//   [SECTION] Text form
//   [SECTION] Method text
//   [SECTION] Conversions from a value
//   [SECTION] Parsers
//   [SECTION] Reported conversions
#include "Files/Code/Code_Text.h"

#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Random.h"
#include "Files/Code/Code_Script.h"
#include "Files/Code/VM_Instances.h"
#include "Platform/MemoryManager.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

bool g_StrictParse = true;
VMNames g_VMNames;

// [SECTION] Text buffers ----------------------------------------------------------------

bool TextBuffer_Init(TextBuffer* tb, int32_t size)
{
    if (size < 1) size = 1;
    tb->block = (char*)MemMgr_Alloc((size_t)size);
    tb->cursor = tb->block;
    tb->size = tb->block ? size : 0;
    return tb->block != nullptr;
}

void TextBuffer_AppendLen(TextBuffer* tb, const char* text, size_t n)
{
    if (!tb || !text) return;
    int64_t used = tb->block ? tb->cursor - tb->block : 0;
    if ((int64_t)n > 0x7FFFFFFF - used - 2) return; // the size is an int32
    if (tb->size < used + (int64_t)n + 1)
    {
        int64_t grown = 2 * (int64_t)tb->size;
        if (grown < used + (int64_t)n + 2) grown = used + (int64_t)n + 2;
        if (grown > 0x7FFFFFFF) grown = 0x7FFFFFFF;
        char* block = (char*)MemMgr_ReAlloc(tb->block, (size_t)grown);
        if (!block) return;
        tb->block = block;
        tb->cursor = block + used;
        tb->size = (int32_t)grown;
    }
    memcpy(tb->cursor, text, n);
    tb->cursor += n;
    *tb->cursor = 0;
}

void TextBuffer_Append(TextBuffer* tb, const char* text)
{
    if (text) TextBuffer_AppendLen(tb, text, strlen(text));
}

void TextBuffer_Free(TextBuffer* tb)
{
    MemMgr_Free(tb->block);
    tb->block = tb->cursor = nullptr;
    tb->size = 0;
}

// [SECTION] CStringBuilder ------------------------------------------------------------------

CStringBuilder::~CStringBuilder()
{
    MemMgr_Free(m_pBuffer);
}

void CStringBuilder::Append(const char* text, int32_t length)
{
    if (!text || length < 0) return;
    int64_t need = (int64_t)length + 1;
    if ((int64_t)m_capacity - m_used - 1 < need)
    {
        int64_t cap = (m_capacity ? (int64_t)m_capacity : need) * 3 / 2;
        if (cap - m_used - 1 < need) cap = (need + m_used) * 3 / 2;
        if (cap > 0x7FFFFFFF) return;
        char* block = (char*)MemMgr_AllocNoClear((size_t)cap);
        if (!block) return;
        if (m_pBuffer) memcpy(block, m_pBuffer, (size_t)m_used + 1);
        MemMgr_Free(m_pBuffer);
        m_pBuffer = block;
        m_capacity = (int32_t)cap;
    }
    memcpy(m_pBuffer + m_used, text, (size_t)length);
    m_used += length;
    m_pBuffer[m_used] = 0;
}

void CStringBuilder::Append(const char* text)
{
    if (text) Append(text, (int32_t)strnlen(text, 0x7FFFFFF0));
}

void CStringBuilder::AppendValue(const RValue* value)
{
    // The temporary block goes back even when making the text throws.
    struct Scratch
    {
        TextBuffer tb;
        ~Scratch() { TextBuffer_Free(&tb); }
    } scratch;
    TextBuffer_Init(&scratch.tb, 256);
    RValue_AppendString(&scratch.tb, value);
    Append(TextBuffer_Text(&scratch.tb), TextBuffer_Length(&scratch.tb));
}

// [SECTION] Print guard ----------------------------------------------------------------------

namespace
{
// The guard is a set of addresses with their counts: open addressing over a
// power-of-two table at most half full, so every operation takes constant time
// however deep the nesting (a text walk puts one entry in per open level).
// Removal moves the following entries of the run back: no tombstones build up.
struct GuardSlot
{
    const void* p;
    int32_t n;
};
GuardSlot* g_pGuard = nullptr;
int32_t g_GuardCount = 0;    // entries with their counts
int32_t g_GuardUsed = 0;     // slots taken
int32_t g_GuardCapacity = 0; // 0 or a power of two
int32_t g_QuoteDepth = 0;

size_t GuardHome(const void* p, int32_t capacity)
{
    const uint64_t h = (uint64_t)(uintptr_t)p * 0x9E3779B97F4A7C15ull;
    return (size_t)(h >> 32) & (size_t)(capacity - 1);
}

// The slot holding p, or the empty slot where it would go (a table exists).
size_t GuardFind(const void* p)
{
    const size_t mask = (size_t)g_GuardCapacity - 1;
    size_t i = GuardHome(p, g_GuardCapacity);
    while (g_pGuard[i].p && g_pGuard[i].p != p)
        i = (i + 1) & mask;
    return i;
}

bool GuardGrow()
{
    if (g_GuardCapacity > (1 << 29)) return false;
    const int32_t cap = g_GuardCapacity ? g_GuardCapacity * 2 : 16;
    GuardSlot* table = (GuardSlot*)MemMgr_Alloc(sizeof(GuardSlot) * (size_t)cap);
    if (!table) return false;
    GuardSlot* old = g_pGuard;
    const int32_t oldCap = g_GuardCapacity;
    g_pGuard = table;
    g_GuardCapacity = cap;
    for (int32_t i = 0; i < oldCap; ++i)
        if (old[i].p) g_pGuard[GuardFind(old[i].p)] = old[i];
    MemMgr_Free(old);
    return true;
}
} // namespace

bool PrintGuard_Insert(const void* p)
{
    if (!p) return false;
    if ((g_GuardUsed + 1) * 2 > g_GuardCapacity && !GuardGrow()) return false;
    GuardSlot& slot = g_pGuard[GuardFind(p)];
    if (!slot.p)
    {
        slot.p = p;
        ++g_GuardUsed;
    }
    ++slot.n;
    ++g_GuardCount;
    return true;
}

bool PrintGuard_Contains(const void* p)
{
    return p && g_GuardUsed && g_pGuard[GuardFind(p)].p == p;
}

void PrintGuard_Remove(const void* p)
{
    if (!PrintGuard_Contains(p))
    {
        g_ConsoleOutput.Output("This should not happen\n");
        return;
    }
    size_t hole = GuardFind(p);
    --g_GuardCount;
    if (--g_pGuard[hole].n > 0) return;
    --g_GuardUsed;
    const size_t mask = (size_t)g_GuardCapacity - 1;
    for (size_t j = (hole + 1) & mask; g_pGuard[j].p; j = (j + 1) & mask)
    {
        // An entry whose home lies cyclically in (hole, j] stays where it is.
        const size_t home = GuardHome(g_pGuard[j].p, g_GuardCapacity);
        const bool stays = hole <= j ? (hole < home && home <= j) : (hole < home || home <= j);
        if (stays) continue;
        g_pGuard[hole] = g_pGuard[j];
        hole = j;
    }
    g_pGuard[hole] = GuardSlot{nullptr, 0};
}

int32_t PrintGuard_Count()
{
    return g_GuardCount;
}

void PrintGuard_Free()
{
    MemMgr_Free(g_pGuard);
    g_pGuard = nullptr;
    g_GuardCount = g_GuardUsed = g_GuardCapacity = 0;
}

// [SECTION] Text form --------------------------------------------------------------------------

const char* Code_AssetName(uint32_t kind, int32_t index)
{
    if (kind == 0) return VM_ObjectName(index);
    if (kind == 3) return VM_RoomName(index);
    if (kind != 5) return nullptr;
    if (index < 100000)
    {
        const BuiltinFunction* f = Function_Get(index);
        return f ? f->name : nullptr;
    }
    const CScriptDef* s = Script_GetEntry(index - 100000);
    if (!s || !s->name) return nullptr;
    return strncmp(s->name, "lfl_Script_", 11) == 0 ? s->name + 11 : s->name;
}

namespace
{
const char kRecursiveArray[] = "\"Warning: recursive array found\"";
const char kRecursiveStruct[] = "\"Warning: recursive struct found\"";
// Structs nested deeper than this print as empty ones, as the JSON writer cuts
// them: each level costs native stack (its "toString" call).
constexpr int32_t kStructTextDepth = 128;
const char kCutStruct[] = "{  }";
int32_t g_StructDepth = 0;

void AppendNumber(TextBuffer* tb, double d)
{
    if (std::isnan(d))
    {
        TextBuffer_AppendLen(tb, "NaN", 3);
        return;
    }
    if (std::isinf(d))
    {
        TextBuffer_Append(tb, d < 0 ? "-inf" : "inf");
        return;
    }
    // "%lld" for a whole number in the int64 range, "%.2f" otherwise; to_chars
    // writes the same digits as printf with these formats.
    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0)
    {
        int64_t i = (int64_t)d;
        if ((double)i == d)
        {
            char scratch[256];
            auto r = std::to_chars(scratch, scratch + sizeof scratch, i);
            TextBuffer_AppendLen(tb, scratch, (size_t)(r.ptr - scratch));
            return;
        }
    }
    char scratch[512];
    auto r = std::to_chars(scratch, scratch + sizeof scratch, d, std::chars_format::fixed, 2);
    TextBuffer_AppendLen(tb, scratch, (size_t)(r.ptr - scratch));
}

void AppendInteger(TextBuffer* tb, int64_t i)
{
    char scratch[256];
    auto r = std::to_chars(scratch, scratch + sizeof scratch, i);
    TextBuffer_AppendLen(tb, scratch, (size_t)(r.ptr - scratch));
}

void AppendRef(TextBuffer* tb, const RValue* v)
{
    uint32_t code = Ref_Code(*v);
    int32_t index = Ref_Index(*v);
    const char* type = Ref_GetTypeName((int32_t)code);
    char scratch[256];
    const char* name = ((code >> 24) == 1 && index >= 0) ? Code_AssetName(code & 0xFFFF, index) : nullptr;
    if (name && strcmp(name, "<undefined>") != 0)
        snprintf(scratch, sizeof scratch, "ref %s %s", type, name);
    else
        snprintf(scratch, sizeof scratch, "ref %s %d", type, index);
    TextBuffer_Append(tb, scratch);
}

void AppendStruct(TextBuffer* tb, CScriptObject* obj)
{
    if (!obj)
    {
        TextBuffer_AppendLen(tb, "null", 4);
        return;
    }
    if (PrintGuard_Contains(obj) || !PrintGuard_Insert(obj))
    {
        TextBuffer_AppendLen(tb, kRecursiveStruct, sizeof kRecursiveStruct - 1);
        return;
    }
    // Leaves the guard, the depths and the quoting as they were, a script
    // exception thrown by the member's call included.
    struct Open
    {
        CScriptObject* obj;
        Open(CScriptObject* o) : obj(o)
        {
            ++g_QuoteDepth;
            ++g_StructDepth;
        }
        ~Open()
        {
            --g_StructDepth;
            --g_QuoteDepth;
            PrintGuard_Remove(obj);
        }
    } open(obj);
    if (g_StructDepth > kStructTextDepth)
    {
        TextBuffer_AppendLen(tb, kCutStruct, sizeof kCutStruct - 1);
        return;
    }
    // The struct's "toString" (through its prototypes) makes the text, with the
    // quoting depth at 0 while it runs (Code_ObjectBuiltins).
    struct Depth
    {
        int32_t saved;
        ~Depth() { g_QuoteDepth = saved; }
    } depth{g_QuoteDepth};
    g_QuoteDepth = 0;
    Struct_AppendText(tb, obj);
}

// Every kind but Array.
void AppendScalar(TextBuffer* tb, const RValue* v)
{
    switch (RValue_Kind(*v))
    {
    case RVK_Number: AppendNumber(tb, v->val); break;
    case RVK_String:
    {
        if (!v->pStr || !v->pStr->text) break;
        const char* text = v->pStr->text;
        if (g_QuoteDepth > 0)
        {
            TextBuffer_AppendLen(tb, "\"", 1);
            TextBuffer_Append(tb, text);
            TextBuffer_AppendLen(tb, "\"", 1);
        }
        else
            TextBuffer_Append(tb, text);
        break;
    }
    case RVK_Ptr:
    {
        if (!v->ptr)
        {
            TextBuffer_AppendLen(tb, "null", 4);
            break;
        }
        char scratch[256];
        snprintf(scratch, sizeof scratch, "%p", v->ptr);
        TextBuffer_Append(tb, scratch);
        break;
    }
    case RVK_Undefined: TextBuffer_AppendLen(tb, "undefined", 9); break;
    case RVK_Struct: AppendStruct(tb, v->pObj); break;
    case RVK_Int32: AppendInteger(tb, v->v32); break;
    case RVK_Int64: AppendInteger(tb, v->v64); break;
    case RVK_Bool: TextBuffer_AppendLen(tb, v->val != 0 ? "1" : "0", 1); break;
    case RVK_Ref: AppendRef(tb, v); break;
    case RVK_Unset: VM_Error("STRING argument is unset"); break;
    default: break; // Vec3, Vec4, Vec44, Accessor, Null, Iterator
    }
}

// One array being printed: the value holds a reference to the record until the
// array is finished.
struct ArrayFrame
{
    RValue value;
    int32_t next;
};

// The open arrays of one walk. VM_Error may throw a script exception out of the
// middle of a walk (an unset element): unwinding closes every open array, so
// the guard, the quoting depth and the references are as they were.
struct ArrayWalk
{
    ArrayFrame inlineFrames[16];
    ArrayFrame* frames = inlineFrames;
    int32_t capacity = 16;
    int32_t depth = 0;

    ArrayWalk() = default;
    ArrayWalk(const ArrayWalk&) = delete;
    ArrayWalk& operator=(const ArrayWalk&) = delete;
    ~ArrayWalk()
    {
        while (depth > 0)
            Pop();
        if (frames != inlineFrames) MemMgr_Free(frames);
    }

    // Opens the array the value holds (taking the reference over); false, with the
    // warning appended and the value released, for a null or recursive record or
    // when memory ran out.
    bool Push(TextBuffer* tb, RValue* value)
    {
        RefArray* a = value->pArr;
        if (depth == capacity && !Grow()) a = nullptr;
        if (!a || PrintGuard_Contains(a) || !PrintGuard_Insert(a))
        {
            TextBuffer_AppendLen(tb, kRecursiveArray, sizeof kRecursiveArray - 1);
            RValue_Free(value);
            return false;
        }
        ++g_QuoteDepth;
        frames[depth].value = *value;
        frames[depth].next = 0;
        ++depth;
        TextBuffer_AppendLen(tb, "[ ", 2);
        return true;
    }

    void Pop()
    {
        ArrayFrame* f = &frames[--depth];
        --g_QuoteDepth;
        PrintGuard_Remove(f->value.pArr);
        RValue_Free(&f->value);
    }

    bool Grow()
    {
        int32_t cap = capacity * 2;
        ArrayFrame* grown = (ArrayFrame*)MemMgr_AllocNoClear(sizeof(ArrayFrame) * (size_t)cap);
        if (!grown) return false;
        memcpy(grown, frames, sizeof(ArrayFrame) * (size_t)depth);
        if (frames != inlineFrames) MemMgr_Free(frames);
        frames = grown;
        capacity = cap;
        return true;
    }
};

// A counted copy of an element, released however its printing ends.
struct HeldValue
{
    RValue v;
    explicit HeldValue(const RValue* src)
    {
        v.flags = src->flags;
        v.kind = src->kind;
        v.v64 = src->v64;
        RValue_CopyRefPayload(&v, src);
    }
    HeldValue(const HeldValue&) = delete;
    HeldValue& operator=(const HeldValue&) = delete;
    ~HeldValue() { RValue_Free(&v); }
};

// Arrays nest as deep as scripts make them, so the walk keeps its own stack
// instead of recursing. The length and items are read afresh for every
// element: later, a struct element's toString may run script code.
void AppendArray(TextBuffer* tb, const RValue* root)
{
    ArrayWalk walk;
    HeldValue first(root);
    RValue top = first.v;
    first.v.kind = RVK_Undefined; // the reference moves into the walk
    if (!walk.Push(tb, &top)) return;
    while (walk.depth > 0)
    {
        ArrayFrame* f = &walk.frames[walk.depth - 1];
        RefArray* a = f->value.pArr;
        if (f->next >= a->length || !a->items)
        {
            TextBuffer_AppendLen(tb, " ]", 2);
            walk.Pop();
            continue;
        }
        if (f->next > 0) TextBuffer_AppendLen(tb, ",", 1);
        HeldValue item(&a->items[f->next++]);
        if (RValue_Kind(item.v) != RVK_Array)
        {
            AppendScalar(tb, &item.v);
            continue;
        }
        RValue inner = item.v;
        item.v.kind = RVK_Undefined;
        walk.Push(tb, &inner);
    }
}
} // namespace

void RValue_AppendString(TextBuffer* tb, const RValue* value)
{
    if (!tb || !value) return;
    if (RValue_Kind(*value) == RVK_Array)
        AppendArray(tb, value);
    else
        AppendScalar(tb, value);
}

// [SECTION] Method text ------------------------------------------------------------------------------

void Method_ToString(RValue& result, CScriptObject* self, CScriptObject*, int32_t, RValue*)
{
    const char* name = (self && self->m_objectKind == OBJK_Method) ? static_cast<CMethodObject*>(self)->m_name : nullptr;
    int32_t size = 13;
    char* block = (char*)MemMgr_Alloc((size_t)size);
    if (!block) return;
    size_t length = 8;
    memcpy(block, "function", 9);
    if (name)
    {
        size_t n = strlen(name);
        if (length + 1 + n + 1 > (size_t)size)
        {
            size_t grown = ((length + 1 + n) * 3 + 30) / 2;
            char* b = (char*)MemMgr_ReAlloc(block, grown);
            if (!b)
            {
                MemMgr_Free(block);
                return;
            }
            block = b;
        }
        block[length] = ' ';
        memcpy(block + length + 1, name, n + 1);
    }
    RValue_SetString(&result, block);
    MemMgr_Free(block);
}

// [SECTION] Conversions from a value --------------------------------------------------------------------

namespace
{
bool IsInstance(const RValue* v)
{
    return v->pObj && v->pObj->m_objectKind == OBJK_Instance;
}

const char* StringOf(const RValue* v)
{
    return v->pStr ? v->pStr->text : nullptr;
}
} // namespace

int32_t Real_ToInt32(double d)
{
    if (std::isnan(d)) return 0;
    if (d >= 2147483647.0) return INT32_MAX;
    if (d <= -2147483648.0) return INT32_MIN;
    return (int32_t)d;
}

int64_t Real_ToInt64(double d)
{
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775808.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return (int64_t)d;
}

double RValue_ToReal(const RValue* v)
{
    switch (RValue_Kind(*v))
    {
    case RVK_Number:
    case RVK_Bool: return v->val;
    case RVK_String:
    {
        const char* text = StringOf(v);
        if (!text) return 0;
        double d;
        if (!String_ParseNumber(text, &d)) VM_Error("unable to convert string \"%s\" to number", text);
        return d;
    }
    case RVK_Struct:
        if (IsInstance(v)) return VM_InstanceIdOf(v->pObj);
        break;
    case RVK_Int32:
    case RVK_Ref: return (double)v->v32;
    case RVK_Int64: return (double)v->v64;
    case RVK_Unset: VM_Error("REAL argument is unset"); return 0;
    default: break;
    }
    VM_Error("REAL argument incorrect type %s", RValue_GetKindName(v));
    return 0;
}

int32_t RValue_ToInt32(const RValue* v)
{
    uint32_t kind = RValue_Kind(*v);
    switch (kind)
    {
    case RVK_Number:
    case RVK_Bool: return Real_ToInt32(v->val);
    case RVK_String:
    {
        const char* text = StringOf(v);
        if (!text) return 0;
        int32_t i;
        if (!String_ParseInt32(text, &i)) VM_Error("unable to convert string \"%s\" to integer", text);
        return i;
    }
    case RVK_Array: VM_Error("I32 argument is array"); return 0;
    case RVK_Ptr:
    case RVK_Int32:
    case RVK_Ref:
    case RVK_Int64: return (int32_t)(uint32_t)v->v64;
    case RVK_Undefined: VM_Error("I32 argument is undefined"); return 0;
    case RVK_Struct:
        if (IsInstance(v)) return VM_InstanceIdOf(v->pObj);
        break;
    case RVK_Unset: VM_Error("I32 argument is unset"); return 0;
    default: break;
    }
    VM_Error("I32 argument incorrect type %d", (int32_t)kind);
    return 0;
}

int64_t RValue_ToInt64(const RValue* v)
{
    uint32_t kind = RValue_Kind(*v);
    switch (kind)
    {
    case RVK_Number:
    case RVK_Bool: return Real_ToInt64(v->val);
    case RVK_String:
    {
        const char* text = StringOf(v);
        if (!text) return 0;
        int64_t i;
        if (!String_ParseInt64(text, &i)) VM_Error("unable to convert string \"%s\" to int64", text);
        return i;
    }
    case RVK_Array: VM_Error("INT64 argument is array"); return 0;
    case RVK_Ptr:
    case RVK_Int64: return v->v64;
    case RVK_Int32:
    case RVK_Ref: return v->v32;
    case RVK_Undefined: VM_Error("I64 argument is undefined"); return 0;
    case RVK_Struct:
        if (IsInstance(v)) return VM_InstanceIdOf(v->pObj);
        break;
    case RVK_Unset: VM_Error("I64 argument is unset"); return 0;
    default: break;
    }
    VM_Error("I64 argument incorrect type %d", (int32_t)kind);
    return 0;
}

bool RValue_ToBool(const RValue* v)
{
    uint32_t kind = RValue_Kind(*v);
    switch (kind)
    {
    case RVK_Number:
    case RVK_Bool: return v->val > 0.5;
    case RVK_String:
    {
        const char* text = StringOf(v);
        if (!text) return false;
        bool b;
        if (!String_ParseBool(text, &b))
        {
            VM_Error("unable to convert string \"%s\" to bool", text);
            return false;
        }
        return b;
    }
    case RVK_Array: VM_Error("bool argument is array"); return false;
    case RVK_Ptr:
    case RVK_Struct: return v->ptr != nullptr;
    case RVK_Undefined: return false;
    case RVK_Int32:
    case RVK_Ref: return v->v32 > 0;
    case RVK_Int64: return v->v64 > 0;
    case RVK_Unset: VM_Error("bool argument is unset"); return false;
    default: break;
    }
    VM_Error("bool argument incorrect type %d", (int32_t)kind);
    return false;
}

intptr_t RValue_ToPtr(const RValue* v)
{
    uint32_t kind = RValue_Kind(*v);
    switch (kind)
    {
    case RVK_Number:
    case RVK_Bool: return (intptr_t)Real_ToInt64(v->val);
    case RVK_String:
    {
        const char* text = StringOf(v);
        return text ? (intptr_t)strtoll(text, nullptr, 16) : 0;
    }
    case RVK_Array:
    case RVK_Ptr:
    case RVK_Struct:
    case RVK_Int64: return (intptr_t)v->v64;
    case RVK_Int32:
    case RVK_Ref: return v->v32;
    case RVK_Undefined: VM_Error("PTR argument is undefined"); return 0;
    case RVK_Unset: VM_Error("PTR argument is unset"); return 0;
    default: break;
    }
    VM_Error("PTR argument incorrect type %d", (int32_t)kind);
    return 0;
}

uint64_t RValue_Hash(const RValue* v)
{
    switch (RValue_Kind(*v))
    {
    case RVK_String:
    {
        const char* text = StringOf(v);
        return text ? (uint64_t)CRC32_String(text) : 0;
    }
    case RVK_Undefined: return 1;
    case RVK_Int32: return (uint64_t)(int64_t)v->v32;
    case RVK_Unset: VM_Error("HASH argument is unset"); return (uint64_t)v->v64;
    default: return (uint64_t)v->v64;
    }
}

// [SECTION] Parsers -----------------------------------------------------------------------------------------

void String_SetStrictParseFromOptions(uint64_t optionFlags)
{
    g_StrictParse = (optionFlags & (1ull << 31)) == 0;
}

namespace
{
inline int DigitValue(char c, int base)
{
    int d;
    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    else
        return -1;
    return d < base ? d : -1;
}

inline bool IsSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Digit groups in base 16 or 2 after the prefix, joined across '_' runs (value ×
// base^k + group, digit by digit). The value wraps modulo 2^64 for the integer
// parsers (a bit pattern: 0xFFFFFFFFFFFFFFFF is -1) and saturates at 2^64 - 1,
// as strtoull does, for the number parser. False when the first group is empty.
// *end: after the last group read.
bool ReadPrefixedGroups(const char* p, int base, bool saturate, uint64_t* value, const char** end)
{
    uint64_t v = 0;
    if (DigitValue(*p, base) < 0)
    {
        *value = 0;
        *end = p;
        return false;
    }
    for (;;)
    {
        int d;
        while ((d = DigitValue(*p, base)) >= 0)
        {
            if (saturate && v > (UINT64_MAX - (uint64_t)d) / (uint64_t)base)
                v = UINT64_MAX;
            else
                v = v * (uint64_t)base + (uint64_t)d;
            ++p;
        }
        if (*p != '_') break;
        const char* q = p;
        while (*q == '_')
            ++q;
        if (DigitValue(*q, base) < 0) break; // reading stops at the run
        p = q;
    }
    *value = v;
    *end = p;
    return true;
}

// An optionally signed decimal integer with '_' groups, saturating at
// [-limit - 1, limit] as strtoll does. False when no digit was read.
bool ReadDecimalGroups(const char* text, uint64_t limit, int64_t* value, const char** end)
{
    const char* p = text;
    while (IsSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (*p < '0' || *p > '9')
    {
        *value = 0;
        *end = text;
        return false;
    }
    const uint64_t max = negative ? limit + 1 : limit;
    uint64_t magnitude = 0;
    for (;;)
    {
        while (*p >= '0' && *p <= '9')
        {
            uint64_t d = (uint64_t)(*p - '0');
            magnitude = magnitude > (max - d) / 10 ? max : magnitude * 10 + d;
            ++p;
        }
        if (*p != '_') break;
        const char* q = p;
        while (*q == '_')
            ++q;
        if (*q < '0' || *q > '9') break;
        p = q;
    }
    *value = negative ? (int64_t)(0 - magnitude) : (int64_t)magnitude;
    *end = p;
    return true;
}

locale_t CLocale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return loc;
}

// The decimal form: white space, sign, digits with point and exponent, or inf/nan.
bool ReadDecimalReal(const char* text, double* value, const char** end)
{
    const char* p = text;
    while (IsSpace(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    double d = 0;
    auto r = std::from_chars(p, p + strlen(p), d, std::chars_format::general);
    // from_chars takes a '-' of its own: a second sign is not a number.
    if (r.ec == std::errc::invalid_argument || *p == '-')
    {
        *value = 0;
        *end = text;
        return false;
    }
    if (r.ec == std::errc::result_out_of_range)
    {
        // Overflow to ±infinity, underflow to zero or the nearest subnormal, as the
        // C library does; the text read is the same.
        locale_t loc = CLocale();
        d = loc ? strtod_l(p, nullptr, loc) : strtod(p, nullptr);
    }
    *value = negative ? -d : d;
    *end = r.ptr;
    return true;
}

// Steps shared by the number and integer parsers: the 0x and 0b prefixes.
inline int PrefixBase(const char* text)
{
    if (text[0] != '0') return 0;
    if (text[1] == 'x') return 16;
    if (text[1] == 'b') return 2;
    return 0;
}

bool ParseInteger(const char* text, bool wide, int64_t* out, const char** end)
{
    if (int base = PrefixBase(text))
    {
        uint64_t v;
        bool read = ReadPrefixedGroups(text + 2, base, false, &v, end);
        *out = wide ? (int64_t)v : (int64_t)(int32_t)(uint32_t)v;
        return read;
    }
    return ReadDecimalGroups(text, wide ? (uint64_t)INT64_MAX : (uint64_t)INT32_MAX, out, end);
}

bool EqualNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
    {
        char x = (*a >= 'A' && *a <= 'Z') ? (char)(*a + 32) : *a;
        if (x != *b) return false;
    }
    return *a == 0 && *b == 0;
}
} // namespace

bool String_ParseNumber(const char* text, double* out)
{
    if (!text)
    {
        *out = 0;
        return false;
    }
    const char* end;
    bool read;
    if (int base = PrefixBase(text))
    {
        uint64_t v;
        read = ReadPrefixedGroups(text + 2, base, true, &v, &end);
        *out = (double)v;
    }
    else
    {
        read = ReadDecimalReal(text, out, &end);
        if (!read && strncmp(text, "ref ", 4) == 0) read = ReadDecimalReal(text + 4, out, &end);
    }
    if (!read) return false;
    return !g_StrictParse || *end == 0;
}

bool String_ParseInt64(const char* text, int64_t* out)
{
    if (!text)
    {
        *out = 0;
        return false;
    }
    const char* end;
    if (!ParseInteger(text, true, out, &end)) return false;
    return !g_StrictParse || *end == 0;
}

bool String_ParseInt32(const char* text, int32_t* out)
{
    if (!text)
    {
        *out = 0;
        return false;
    }
    const char* end;
    int64_t v;
    bool read = ParseInteger(text, false, &v, &end);
    *out = (int32_t)v;
    return read && *end == 0;
}

bool String_ParseBool(const char* text, bool* out)
{
    double d;
    if (String_ParseNumber(text, &d))
    {
        *out = d > 0.5;
        return true;
    }
    *out = false;
    if (!text) return false;
    if (EqualNoCase(text, "true"))
    {
        *out = true;
        return true;
    }
    return EqualNoCase(text, "false");
}

// [SECTION] Reported conversions
// -------------------------------------------------------------------------------

double String_ToReal(const char* text, bool report, bool* failed)
{
    double d;
    if (String_ParseNumber(text, &d)) return d;
    if (failed) *failed = true;
    if (report) VM_Error("unable to convert string \"%s\" to float", text ? text : "");
    return d;
}

int64_t String_ToInt64(const char* text, bool report, bool* failed)
{
    int64_t i;
    if (String_ParseInt64(text, &i)) return i;
    if (failed) *failed = true;
    if (report) VM_Error("unable to convert string \"%s\" to int64", text ? text : "");
    return i;
}

bool String_ToBool(const char* text, bool report, bool* failed)
{
    bool b;
    if (String_ParseBool(text, &b)) return b;
    if (failed) *failed = true;
    if (report) VM_Error("unable to convert string \"%s\" to bool", text ? text : "");
    return false;
}

bool VM_ConvertStringToReal(RValue* operand, uint8_t* typeBytes, uint16_t typeCode, VMExecState* state,
                            const char* message)
{
    // The operand is a Number before anything can throw; the string's reference
    // is dropped on every way out, a script exception included.
    struct Release
    {
        RefString* s;
        ~Release() { RefString_Release(s); }
    } hold{RValue_Kind(*operand) == RVK_String ? operand->pStr : nullptr};
    const char* text = hold.s ? hold.s->Text() : "";
    double d;
    bool ok = String_ParseNumber(text, &d);
    operand->v64 = 0;
    operand->val = d;
    operand->flags = 0;
    operand->kind = RVK_Number;
    if (ok)
    {
        if (typeBytes)
        {
            typeBytes[0] = (uint8_t)typeCode;
            typeBytes[1] = (uint8_t)(typeCode >> 8);
        }
        return true;
    }
    VM_Error("unable to convert string \"%s\" to float", text);
    VM_ErrorAbort(state, "%s", message ? message : "");
    return false;
}

int32_t StrLenBounded(const char* text, int32_t n)
{
    if (!text || n <= 0) return 0;
    return (int32_t)strnlen(text, (size_t)n);
}
