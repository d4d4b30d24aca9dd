// JSON forms of script values (see the header).
//
// Index of this file
//   [SECTION] Call state, holds and the tokener
//   [SECTION] Value to JSON
//   [SECTION] JSON to value (json_parse)
//   [SECTION] JSON to maps and lists (json_decode)
//   [SECTION] Builtins
#include "Files/Function/Function_Json.h"

#include "Files/Asset/Asset_Main.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Code/Code_Error.h"
#include "Files/Code/Code_Function.h"
#include "Files/Code/Code_GC.h"
#include "Files/Code/Code_Method.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_ObjectBuiltins.h"
#include "Files/Code/Code_Text.h"
#include "Files/Code/Code_Variable.h"
#include "Files/Code/VM_Exec.h"
#include "Files/Code/VM_Handlers.h"
#include "Files/Instance/Instance.h"
#include "Files/Object/Object_Main.h"
#include "Files/Option/Option_Main.h"
#include "Files/Room/Room_Main.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Platform/MemoryManager.h"

#include <json-c/json.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

// [SECTION] Call state, holds and the tokener ------------------------------------------------

namespace
{
struct JsonCallState
{
    const RValue* filter = nullptr;
    const RValue* reviver = nullptr;
    bool keepStrings = false;
    CScriptObject* self = nullptr;
};
JsonCallState g_JsonCall;
char g_JsonError[256] = "";

// Restores the state of the caller's call on every way out (a filter that raises
// unwinds through here).
struct CallScope
{
    JsonCallState saved = g_JsonCall;
    ~CallScope() { g_JsonCall = saved; }
};

// A json-c node that goes with the scope unless released.
struct JsonHold
{
    json_object* o;
    explicit JsonHold(json_object* p) : o(p) {}
    ~JsonHold()
    {
        if (o) json_object_put(o);
    }
    JsonHold(const JsonHold&) = delete;
    JsonHold& operator=(const JsonHold&) = delete;
    json_object* Release()
    {
        json_object* p = o;
        o = nullptr;
        return p;
    }
};

// Releases a value on every way out.
struct ValueFree
{
    RValue* v;
    ~ValueFree() { RValue_Free(v); }
};

// Enters a container into the print guard (the cycle test) for the scope; ok is
// false when it could not be entered, and the container then counts as a cycle.
struct GuardScope
{
    const void* p;
    bool ok;
    explicit GuardScope(const void* container) : p(container), ok(PrintGuard_Insert(container)) {}
    ~GuardScope()
    {
        if (ok) PrintGuard_Remove(p);
    }
    GuardScope(const GuardScope&) = delete;
    GuardScope& operator=(const GuardScope&) = delete;
};

// Keeps what a value holds (a struct or an array's owner) out of the collector's
// reach while it is not yet stored anywhere.
struct ValueRoot
{
    bool pushed = false;
    explicit ValueRoot(const RValue& v)
    {
        CScriptObject* o = nullptr;
        if (RValue_Kind(v) == RVK_Struct) o = v.pObj;
        if (RValue_Kind(v) == RVK_Array && v.pArr) o = v.pArr->owner;
        if (o)
        {
            GC_PushRoot(o);
            pushed = true;
        }
    }
    ~ValueRoot()
    {
        if (pushed) GC_PopRoots(1);
    }
    ValueRoot(const ValueRoot&) = delete;
    ValueRoot& operator=(const ValueRoot&) = delete;
};

// Parses text to its end with the runner's nesting limit. The node (null for the
// text "null" and on failure); *failed and the kept error text tell the two apart.
json_object* ParseText(const char* text, bool strict, bool* failed)
{
    *failed = false;
    json_tokener* tok = json_tokener_new_ex(JSON_MAX_DEPTH);
    if (!tok)
    {
        *failed = true;
        snprintf(g_JsonError, sizeof g_JsonError, "out of memory");
        return nullptr;
    }
    json_object* node = json_tokener_parse_ex(tok, text, -1);
    json_tokener_error err = json_tokener_get_error(tok);
    if (node)
    {
        const char* rest = text + json_tokener_get_parse_end(tok);
        while (*rest == ' ' || *rest == '\t' || *rest == '\n' || *rest == '\r')
            ++rest;
        if (strict && *rest)
        {
            json_object_put(node);
            node = nullptr;
            *failed = true;
            snprintf(g_JsonError, sizeof g_JsonError, "extra characters at the end of JSON");
        }
    }
    else if (err != json_tokener_success)
    {
        *failed = true;
        snprintf(g_JsonError, sizeof g_JsonError, "%s", json_tokener_error_desc(err));
    }
    json_tokener_free(tok);
    return node;
}

bool IsCallable(const RValue* v)
{
    return v && RValue_Kind(*v) != RVK_Undefined && RValue_IsCallable(v);
}

// callable(key, value) on the calling instance; its result replaces *value.
void CallWithKey(const RValue* callable, const char* key, RValue* value)
{
    RValue k = RValue_Undefined();
    RValue_MakeString(&k, key ? key : "");
    RValue v = RValue_Undefined();
    RValue_Copy(&v, value);
    struct Release
    {
        RValue* a;
        RValue* b;
        ~Release()
        {
            RValue_Free(a);
            RValue_Free(b);
        }
    } release{&k, &v};
    RValue* argv[2] = {&k, &v};
    RValue out = RValue_Undefined();
    CScriptObject* self = g_JsonCall.self ? g_JsonCall.self : g_pGlobal;
    VM_CallCallable(self, self, &out, 2, callable, argv);
    RValue_Free(value);
    *value = out;
}

// [SECTION] Value to JSON ---------------------------------------------------------------------

// The writer appends the text straight from the values, in json-c's three print
// forms byte for byte, so that files written before keep comparing equal.
enum : int32_t
{
    FORM_PLAIN = 0,
    FORM_SPACED = 1,
    FORM_PRETTY = 2,
};

// The container index a marked value names; -1 for a value that holds none.
int32_t MarkedIndex(const RValue& v)
{
    switch (RValue_Kind(v))
    {
    case RVK_Int32: return v.v32;
    case RVK_Ref: return Ref_Index(v);
    case RVK_Int64: return v.v64 >= 0 && v.v64 <= INT32_MAX ? (int32_t)v.v64 : -1;
    case RVK_Number:
    case RVK_Bool: return v.val >= 0 && v.val <= INT32_MAX ? (int32_t)v.val : -1;
    default: return -1;
    }
}

// Bytes that need an escape in a JSON string: 1 for the two-character forms,
// 2 for \u00XX.
struct EscapeTable
{
    uint8_t kind[256] = {};
    constexpr EscapeTable()
    {
        for (int c = 0; c < 0x20; ++c)
            kind[c] = 2;
        for (unsigned char c : {'\b', '\n', '\r', '\t', '\f', '"', '\\', '/'})
            kind[c] = 1;
    }
};
constexpr EscapeTable g_Escape;

class Writer
{
  public:
    explicit Writer(int32_t form) : m_form(form) {}

    std::string out;

    void Value(const char* key, const RValue* given, int32_t depth);
    void Map(DsMap* map, int32_t depth);

  private:
    void String(const char* text, size_t length);
    void Key(const char* text, size_t length)
    {
        String(text, length);
        if (m_form & FORM_SPACED) out += ": ";
        else out += ':';
    }
    // Before each member or element: the comma, then the line break and the
    // indent (pretty) or the space (spaced).
    void Next(bool* had, int32_t depth)
    {
        if (*had) out += ',';
        *had = true;
        if (m_form & FORM_PRETTY)
        {
            out += '\n';
            out.append((size_t)(depth + 1) * 2, ' ');
        }
        else if (m_form & FORM_SPACED)
            out += ' ';
    }
    // Pretty: a line break and the indent before the bracket, even with nothing
    // inside (json-c prints an empty object as "{", a line break, "}").
    void Close(char bracket, int32_t depth)
    {
        if (m_form & FORM_PRETTY)
        {
            out += '\n';
            out.append((size_t)depth * 2, ' ');
        }
        if ((m_form & FORM_SPACED) && !(m_form & FORM_PRETTY)) out += ' ';
        out += bracket;
    }
    // A container not already being written further up is written inside the
    // cycle guard; any other is null.
    template <typename F> void Guarded(const void* container, F&& write)
    {
        if (!container || PrintGuard_Contains(container))
        {
            out += "null";
            return;
        }
        GuardScope guard(container);
        if (!guard.ok) out += "null";
        else write();
    }
    void Number(double d);
    void Integer(int64_t i);
    void Ref(const RValue& v);
    void List(DsList* list, int32_t depth);
    void Array(RefArray* arr, int32_t depth);
    void Struct(CScriptObject* obj, int32_t depth);
    void MapMember(const char* name, size_t length, const RValue* value, bool* had, int32_t depth)
    {
        Next(had, depth);
        Key(name, length);
        Value(name, value, depth + 1);
    }

    int32_t m_form;
    std::vector<int32_t> m_seen; // member ids of the structs being written, innermost last
};

void Writer::String(const char* text, size_t length)
{
    out += '"';
    size_t run = 0;
    for (size_t i = 0; i < length; ++i)
    {
        const unsigned char c = (unsigned char)text[i];
        const uint8_t kind = g_Escape.kind[c];
        if (!kind) continue;
        if (c == 0)
        {
            length = i; // the text ends at its first zero, as C text does
            break;
        }
        out.append(text + run, i - run);
        run = i + 1;
        if (kind == 2)
        {
            static const char hex[] = "0123456789abcdef";
            const char u[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(u, 6);
            continue;
        }
        const char e = c == '\b' ? 'b' : c == '\n' ? 'n' : c == '\r' ? 'r' : c == '\t' ? 't' : c == '\f' ? 'f' : (char)c;
        const char pair[2] = {'\\', e};
        out.append(pair, 2);
    }
    out.append(text + run, length - run);
    out += '"';
}

void Writer::Integer(int64_t i)
{
    char text[24];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, i);
    out.append(text, (size_t)(r.ptr - text));
}

// "%.17g", with ".0" added when that has neither a point nor an exponent.
void Writer::Number(double d)
{
    char text[40];
    char* end;
    if (d == std::trunc(d) && std::fabs(d) < 1e15)
    {
        // Integral values print as their digits under "%.17g".
        end = text;
        if (d == 0 && std::signbit(d)) *end++ = '-';
        end = std::to_chars(end, text + sizeof text, (int64_t)d).ptr;
        *end++ = '.';
        *end++ = '0';
    }
    else
    {
        end = std::to_chars(text, text + sizeof text - 2, d, std::chars_format::general, 17).ptr;
        if (!memchr(text, '.', (size_t)(end - text)) && !memchr(text, 'e', (size_t)(end - text)))
        {
            *end++ = '.';
            *end++ = '0';
        }
    }
    out.append(text, (size_t)(end - text));
}

// The "@ref" form of a typed handle.
void Writer::Ref(const RValue& v)
{
    const uint32_t code = Ref_Code(v);
    const int32_t index = Ref_Index(v);
    const char* type = Ref_GetTypeName((int32_t)code);
    char text[320];
    const uint32_t group = code >> 24;
    if (group == 0x01)
    {
        // Every asset kind is named by the registry (sprites, sounds, sequences, ...).
        const char* name = index >= 0 ? Asset_GetName(index, (int32_t)(code & 0xFFFF)) : nullptr;
        snprintf(text, sizeof text, "@ref %s(%s)", type, name ? name : "-1");
    }
    else if (group == 0x02 || group == 0x04 || group == 0x08)
        snprintf(text, sizeof text, "@ref %s(%d)", type, index);
    else
        snprintf(text, sizeof text, "@ref %s", type);
    String(text, strlen(text));
}

// The filter sees "%d" of the position as the key of an element.
struct PositionKey
{
    char text[16];
    const char* Of(int32_t i)
    {
        if (!IsCallable(g_JsonCall.filter)) return nullptr;
        snprintf(text, sizeof text, "%d", i);
        return text;
    }
};

void Writer::List(DsList* list, int32_t depth)
{
    out += '[';
    bool had = false;
    PositionKey key;
    for (int32_t i = 0; i < list->Size(); ++i)
    {
        Next(&had, depth);
        // A filter may change the list: it gets a copy, taken afresh each time.
        RValue item = RValue_Undefined();
        RValue_Copy(&item, list->GetItem(i));
        item.kind = list->GetItem(i)->kind;
        ValueFree f{&item};
        Value(key.Of(i), &item, depth + 1);
    }
    Close(']', depth);
}

void Writer::Array(RefArray* arr, int32_t depth)
{
    out += '[';
    bool had = false;
    PositionKey key;
    for (int32_t i = 0; i < RefArray_GetLength(arr); ++i)
    {
        Next(&had, depth);
        RValue e = RValue_Undefined();
        RValue_Copy(&e, RefArray_GetItem(arr, i));
        ValueFree f{&e};
        Value(key.Of(i), &e, depth + 1);
    }
    Close(']', depth);
}

bool IsMethodValue(const RValue& v)
{
    return RValue_Kind(v) == RVK_Struct && v.pObj && v.pObj->m_objectKind == OBJK_Method;
}

// The struct's own members, then its prototypes' members not already written,
// leaving out functions, unset members and the static-initialisation marker.
void Writer::Struct(CScriptObject* obj, int32_t depth)
{
    out += '{';
    bool had = false;
    const size_t base = m_seen.size();
    struct Unwind
    {
        std::vector<int32_t>& seen;
        size_t base;
        ~Unwind() { seen.resize(base); }
    } unwind{m_seen, base};
    int32_t guard = 0;
    for (CScriptObject* p = obj; p && guard < 1024; p = p->m_prototype, ++guard)
    {
        const size_t written = m_seen.size();
        p->ForEachMember(
            [&](int32_t id, RValue* cell)
            {
                const char* name = Variable_GetName(id);
                if (!name || RValue_Kind(*cell) == RVK_Unset || id == g_VMStaticMarkerId || IsMethodValue(*cell))
                    return;
                if (p != obj && std::find(m_seen.begin() + (ptrdiff_t)base, m_seen.begin() + (ptrdiff_t)written,
                                          id) != m_seen.begin() + (ptrdiff_t)written)
                    return;
                m_seen.push_back(id);
                Next(&had, depth);
                Key(name, strlen(name));
                // A property member is read through its getter.
                RValue v = RValue_Undefined();
                RValue_IndexArray(&v, cell, obj, ARRAY_INDEX_NONE, false, false);
                ValueFree f{&v};
                Value(name, &v, depth + 1);
            });
    }
    Close('}', depth);
}

// Entries in bucket order. Keys that are not strings are named by their text,
// and a name met twice keeps its first place and its later value.
void Writer::Map(DsMap* map, int32_t depth)
{
    GuardScope guard(map);
    if (!guard.ok)
    {
        out += '{';
        Close('}', depth);
        return;
    }
    bool allStrings = true;
    map->ForEach([&](DsMapEntry* e) { allStrings = allStrings && RValue_Kind(e->key) == RVK_String; });
    const bool filtered = IsCallable(g_JsonCall.filter);
    out += '{';
    bool had = false;
    if (allStrings && !filtered)
    {
        map->ForEach(
            [&](DsMapEntry* e)
            {
                const RValue& k = e->key;
                const char* name = RValue_StringText(k);
                MapMember(name, k.pStr ? strlen(name) : 0, &e->value, &had, depth);
            });
        Close('}', depth);
        return;
    }
    // A filter may change the map: walk copies of its keys and look each one up.
    std::vector<RValue> keys;
    keys.reserve((size_t)map->Size());
    map->ForEach(
        [&](DsMapEntry* e)
        {
            RValue k = RValue_Undefined();
            RValue_Copy(&k, &e->key);
            keys.push_back(k);
        });
    struct FreeKeys
    {
        std::vector<RValue>& k;
        ~FreeKeys()
        {
            for (RValue& v : k)
                RValue_Free(&v);
        }
    } freeKeys{keys};
    // Each member's text apart, so that a later value of a name can replace it.
    std::vector<std::pair<std::string, std::string>> members;
    std::unordered_map<std::string, size_t> place;
    Writer part(m_form);
    for (RValue& key : keys)
    {
        DsMapEntry* e = map->Find(&key);
        if (!e) continue;
        std::string name;
        if (RValue_Kind(key) == RVK_String)
            name = RValue_StringText(key);
        else
        {
            TextBuffer tb;
            TextBuffer_Init(&tb, 64);
            RValue k = key;
            k.kind &= RVK_MASK;
            RValue_AppendString(&tb, &k);
            name = TextBuffer_Text(&tb);
            TextBuffer_Free(&tb);
        }
        RValue value = RValue_Undefined();
        RValue_Copy(&value, &e->value);
        value.kind = e->value.kind;
        ValueFree f{&value};
        part.out.clear();
        part.Value(name.c_str(), &value, depth + 1);
        auto [at, added] = place.emplace(name, members.size());
        if (added) members.emplace_back(std::move(name), part.out);
        else members[at->second].second = part.out;
    }
    for (const auto& [name, text] : members)
    {
        Next(&had, depth);
        Key(name.c_str(), name.size());
        out += text;
    }
    Close('}', depth);
}

void Writer::Value(const char* key, const RValue* given, int32_t depth)
{
    if (depth > JSON_MAX_DEPTH)
    {
        out += "null";
        return;
    }
    RValue filtered = RValue_Undefined();
    ValueFree freeFiltered{&filtered};
    const RValue* value = given;
    if (IsCallable(g_JsonCall.filter))
    {
        RValue_Copy(&filtered, given);
        CallWithKey(g_JsonCall.filter, key, &filtered);
        value = &filtered;
    }
    if (value->kind & DS_MARKS)
    {
        DsMutexGuard lock;
        if (value->kind & DS_MARK_MAP)
        {
            DsMap* m = g_DsMaps.Get(MarkedIndex(*value));
            if (!m || PrintGuard_Contains(m)) out += "null";
            else Map(m, depth);
            return;
        }
        DsList* l = g_DsLists.Get(MarkedIndex(*value));
        Guarded(l, [&] { List(l, depth); });
        return;
    }
    switch (value->kind)
    {
    case RVK_Number:
        if (std::isnan(value->val)) out += "\"@@nan$$\"";
        else if (std::isinf(value->val)) out += value->val > 0 ? "\"@@infinity$$\"" : "\"@@-infinity$$\"";
        else Number(value->val);
        return;
    case RVK_String:
        if (value->pStr) String(value->pStr->Text(), (size_t)value->pStr->Length());
        else out += "\"\"";
        return;
    case RVK_Array: Guarded(value->pArr, [&] { Array(value->pArr, depth); }); return;
    case RVK_Ptr:
    {
        if (!value->ptr)
        {
            out += "null";
            return;
        }
        char text[24];
        snprintf(text, sizeof text, "%p", value->ptr);
        String(text, strlen(text));
        return;
    }
    case RVK_Struct: Guarded(value->pObj, [&] { Struct(value->pObj, depth); }); return;
    case RVK_Int32: Integer(value->v32); return;
    case RVK_Int64:
    {
        const int64_t v = value->v64;
        const double d = (double)v;
        if (v >= -2147483647LL && v <= 2147483646LL) Integer(v);
        else if (d >= -9223372036854775808.0 && d < 9223372036854775808.0 && (int64_t)d == v) Number(d);
        else
        {
            char text[48];
            snprintf(text, sizeof text, "@i64@%llx$i64$", (unsigned long long)v);
            String(text, strlen(text));
        }
        return;
    }
    case RVK_Bool: out += value->val != 0.0 ? "true" : "false"; return;
    case RVK_Ref: Ref(*value); return;
    default: out += "null"; return;
    }
}

// The document as a json-c node, for callers that walk one.
json_object* TextToNode(const std::string& text)
{
    json_tokener* tok = json_tokener_new_ex(JSON_MAX_DEPTH + 2);
    if (!tok) return nullptr;
    // The terminator is passed too: a bare number is complete only when the
    // tokener sees the end of the text (without it, it waits for more digits).
    json_object* node = json_tokener_parse_ex(tok, text.c_str(), (int)text.size() + 1);
    json_tokener_free(tok);
    return node;
}
} // namespace

json_object* JSON_ObjectFromValue(const char* key, const RValue* value)
{
    Writer w(FORM_PLAIN);
    w.Value(key, value, 0);
    return TextToNode(w.out);
}

json_object* JSON_ObjectFromDsMap(DsMap* map)
{
    if (!map) return nullptr;
    DsMutexGuard lock;
    Writer w(FORM_PLAIN);
    w.Map(map, 0);
    return TextToNode(w.out);
}

void JSON_DsMapToText(int32_t index, char** out)
{
    DsMutexGuard lock;
    DsMap* m = g_DsMaps.Get(index);
    if (!m) return;
    Writer w(FORM_SPACED);
    w.Map(m, 0);
    char* copy = (char*)MemMgr_AllocNoClear(w.out.size() + 1);
    if (!copy) return;
    memcpy(copy, w.out.c_str(), w.out.size() + 1);
    MemMgr_Free(*out);
    *out = copy;
}

// [SECTION] JSON to value (json_parse) ------------------------------------------------------

namespace
{
// JSON integers: a real inside the int32 range, else an int64 (a real beyond it).
RValue FromJsonInt(json_object* node)
{
    const int64_t i = json_object_get_int64(node);
    if (i == INT64_MAX && json_object_get_uint64(node) > (uint64_t)INT64_MAX)
        return RValue_Real((double)json_object_get_uint64(node));
    if (i >= 2147483648LL || i <= -2147483648LL)
    {
        RValue v = RValue_Undefined();
        v.v64 = i;
        v.kind = RVK_Int64;
        return v;
    }
    return RValue_Real((double)i);
}

// "@ref type(name or index)" back to a handle; undefined when the text has no "("
// or names no type.
void ParseRef(RValue* out, const char* text)
{
    *out = RValue_Undefined();
    const char* open = strchr(text + 5, '(');
    if (!open) return;
    char type[64];
    size_t n = (size_t)(open - (text + 5));
    if (n >= sizeof type) return;
    memcpy(type, text + 5, n);
    type[n] = 0;
    const int32_t code = Ref_FindType(type);
    if (code == -1) return;
    char inner[256];
    const char* close = strchr(open + 1, ')');
    size_t m = close ? (size_t)(close - open - 1) : strlen(open + 1);
    if (m >= sizeof inner) m = sizeof inner - 1;
    memcpy(inner, open + 1, m);
    inner[m] = 0;
    const uint32_t ucode = (uint32_t)code;
    int32_t index = -1;
    if ((ucode >> 24) == 0x01)
    {
        const int32_t kind = (int32_t)(ucode & 0xFFFF);
        int32_t foundKind = -1;
        const int32_t found = Asset_FindByName(inner, &foundKind);
        if (found >= 0 && foundKind == kind && Asset_GetName(found, kind)) index = found;
    }
    else
    {
        const int32_t number = atoi(inner);
        bool valid = false;
        switch (ucode)
        {
        case DS_REF_MAP: valid = g_DsMaps.Get(number) != nullptr; break;
        case DS_REF_LIST: valid = g_DsLists.Get(number) != nullptr; break;
        case DS_REF_GRID: valid = g_DsGrids.Get(number) != nullptr; break;
        case DS_REF_QUEUE: valid = g_DsQueues.Get(number) != nullptr; break;
        case DS_REF_STACK: valid = g_DsStacks.Get(number) != nullptr; break;
        case DS_REF_PRIORITY: valid = g_DsPriorities.Get(number) != nullptr; break;
        case 0x4000001: valid = number == -4 || (number > 99999 && number < Instance_NextId()); break;
        case BUFFER_REF_TYPE: valid = Buffer_Get(number) != nullptr; break;
        case 0x4000008:
        case 0x8000006:
        case 0x8000007: valid = true; break;
        default: valid = false; break;
        }
        index = valid ? number : ucode == 0x4000001 ? -4 : -1;
    }
    out->v64 = Ref_Make(ucode, index);
    out->flags = 0;
    out->kind = RVK_Ref;
}

// The special strings; false when text is an ordinary string.
bool SpecialString(RValue* out, const char* text)
{
    if (text[0] != '@') return false;
    if (strncmp(text, "@ref ", 5) == 0)
    {
        ParseRef(out, text);
        return true;
    }
    if (strcmp(text, "@@nan$$") == 0) *out = RValue_Real(NAN);
    else if (strcmp(text, "@@infinity$$") == 0) *out = RValue_Real(INFINITY);
    else if (strcmp(text, "@@-infinity$$") == 0) *out = RValue_Real(-INFINITY);
    else
    {
        const size_t n = strlen(text);
        unsigned long long bits = 0;
        if (n < 11 || strncmp(text, "@i64@", 5) != 0 || strcmp(text + n - 5, "$i64$") != 0 ||
            sscanf(text, "@i64@%llx", &bits) != 1)
            return false;
        *out = RValue_Undefined();
        out->v64 = (int64_t)bits;
        out->kind = RVK_Int64;
    }
    return true;
}

void ToValue(RValue* out, const char* key, json_object* node, int32_t depth);

// A new empty struct as json_parse makes them, in *out (what it held is freed);
// null when memory ran out. The caller roots it before it allocates again.
CScriptObject* NewParsedStruct(RValue* out)
{
    CScriptObject* obj = CScriptObject::Alloc(g_DefaultMemberCapacity, RVK_Unset, OBJK_Struct);
    if (!obj) return nullptr;
    RValue_Free(out);
    *out = Struct_Value(obj);
    GC_PushRoot(obj);
    Struct_InitObject(out);
    GC_PopRoots(1);
    obj->m_className = "___struct___";
    return obj;
}

void ToStruct(RValue* out, json_object* node, int32_t depth)
{
    CScriptObject* obj = NewParsedStruct(out);
    if (!obj) return;
    ValueRoot keep(*out);
    json_object_object_foreach(node, name, child)
    {
        RValue v = RValue_Undefined();
        ValueFree f{&v};
        ToValue(&v, name, child, depth + 1);
        ValueRoot root(v);
        obj->AddValue(name, &v, 0);
    }
}

void ToArray(RValue* out, json_object* node, int32_t depth)
{
    RefArray* arr = RefArray_Create();
    if (!arr) return;
    RValue_Free(out);
    out->flags = 0;
    out->kind = RVK_Array;
    out->pArr = arr;
    ValueRoot keep(*out);
    const int32_t n = (int32_t)json_object_array_length(node);
    for (int32_t i = n - 1; i >= 0; --i)
    {
        char key[16];
        snprintf(key, sizeof key, "%d", i);
        RValue v = RValue_Undefined();
        ValueFree f{&v};
        ToValue(&v, key, json_object_array_get_idx(node, (size_t)i), depth + 1);
        ValueRoot root(v);
        Array_SetIndexed(out, &v, g_JsonCall.self, i);
    }
}

void ToValue(RValue* out, const char* key, json_object* node, int32_t depth)
{
    RValue_Free(out);
    *out = RValue_Undefined();
    switch (node ? json_object_get_type(node) : json_type_null)
    {
    case json_type_null: break;
    case json_type_boolean: RValue_SetBool(*out, json_object_get_boolean(node) != 0); break;
    case json_type_double: *out = RValue_Real(json_object_get_double(node)); break;
    case json_type_int: *out = FromJsonInt(node); break;
    case json_type_object: ToStruct(out, node, depth); break;
    case json_type_array: ToArray(out, node, depth); break;
    case json_type_string:
    {
        const char* text = json_object_get_string(node);
        if (g_JsonCall.keepStrings || !SpecialString(out, text)) RValue_MakeString(out, text);
        break;
    }
    }
    if (IsCallable(g_JsonCall.reviver))
    {
        ValueRoot root(*out);
        CallWithKey(g_JsonCall.reviver, key, out);
    }
}

// Standard JSON straight into script values, without a json-c tree: the common
// case of json_parse. It takes only what it can read exactly as json-c would, and
// gives up (false, *out undefined) on anything else - lenient forms, a number or
// nesting near json-c's limits, a control character or \u0000 in a string, text
// after the value - so that json-c reads those and its errors stay the runner's.
// A reviver sees children in json-c's order, so it is never used with one.
class DirectReader
{
  public:
    explicit DirectReader(const char* text) : m_p(text) {}

    bool Read(RValue* out)
    {
        *out = RValue_Undefined();
        SkipSpace();
        if (!Value(out, 0))
        {
            RValue_Free(out);
            *out = RValue_Undefined();
            return false;
        }
        SkipSpace();
        if (*m_p == 0) return true;
        RValue_Free(out);
        *out = RValue_Undefined();
        return false;
    }

  private:
    static constexpr int32_t kDepthLimit = JSON_MAX_DEPTH - 8;
    const char* m_p;
    std::string m_text; // the string being read

    void SkipSpace()
    {
        while (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r')
            ++m_p;
    }

    bool Literal(const char* word, size_t n)
    {
        if (strncmp(m_p, word, n) != 0) return false;
        m_p += n;
        return true;
    }

    bool Value(RValue* out, int32_t depth)
    {
        switch (*m_p)
        {
        case '{': return depth < kDepthLimit && Object(out, depth);
        case '[': return depth < kDepthLimit && Array(out, depth);
        case '"':
            if (!String()) return false;
            if (g_JsonCall.keepStrings || !SpecialString(out, m_text.c_str())) RValue_MakeString(out, m_text.c_str());
            return true;
        case 't':
            if (!Literal("true", 4)) return false;
            RValue_SetBool(*out, true);
            return true;
        case 'f':
            if (!Literal("false", 5)) return false;
            RValue_SetBool(*out, false);
            return true;
        case 'n': return Literal("null", 4);
        default: return Number(out);
        }
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?; an integer as json-c keeps it
    // (a real inside the int32 range, else an int64), a fraction or exponent as strtod reads it.
    bool Number(RValue* out)
    {
        const char* start = m_p;
        const char* q = m_p;
        if (*q == '-') ++q;
        if (*q == '0')
            ++q;
        else if (*q >= '1' && *q <= '9')
            while (*q >= '0' && *q <= '9')
                ++q;
        else
            return false;
        const size_t intDigits = (size_t)(q - start);
        bool real = false;
        if (*q == '.')
        {
            real = true;
            ++q;
            if (!(*q >= '0' && *q <= '9')) return false;
            while (*q >= '0' && *q <= '9')
                ++q;
        }
        if (*q == 'e' || *q == 'E')
        {
            real = true;
            ++q;
            if (*q == '+' || *q == '-') ++q;
            if (!(*q >= '0' && *q <= '9')) return false;
            while (*q >= '0' && *q <= '9')
                ++q;
        }
        if (!real)
        {
            if (intDigits > 18) return false; // json-c's own overflow rules
            int64_t i = 0;
            std::from_chars(start, q, i);
            m_p = q;
            if (i >= 2147483648LL || i <= -2147483648LL)
            {
                *out = RValue_Undefined();
                out->v64 = i;
                out->kind = RVK_Int64;
            }
            else
                *out = RValue_Real((double)i);
            return true;
        }
        char* end = nullptr;
        errno = 0;
        const double d = strtod(start, &end);
        if (end != q || errno == ERANGE) return false; // out of range: as json-c has it

        m_p = q;
        *out = RValue_Real(d);
        return true;
    }

    static int Hex(char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool Hex4(const char* p, uint32_t* code)
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int h = Hex(p[i]);
            if (h < 0) return false;
            v = v * 16 + (uint32_t)h;
        }
        *code = v;
        return true;
    }

    void PutUtf8(uint32_t c)
    {
        if (c < 0x80)
            m_text += (char)c;
        else if (c < 0x800)
        {
            m_text += (char)(0xC0 | (c >> 6));
            m_text += (char)(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            m_text += (char)(0xE0 | (c >> 12));
            m_text += (char)(0x80 | ((c >> 6) & 0x3F));
            m_text += (char)(0x80 | (c & 0x3F));
        }
        else
        {
            m_text += (char)(0xF0 | (c >> 18));
            m_text += (char)(0x80 | ((c >> 12) & 0x3F));
            m_text += (char)(0x80 | ((c >> 6) & 0x3F));
            m_text += (char)(0x80 | (c & 0x3F));
        }
    }

    // The string at m_p (its opening quote) into m_text.
    bool String()
    {
        m_text.clear();
        const char* p = m_p + 1;
        while (true)
        {
            const char* run = p;
            while ((unsigned char)*p >= 0x20 && *p != '"' && *p != '\\')
                ++p;
            m_text.append(run, (size_t)(p - run));
            if (*p == '"') break;
            if (*p != '\\') return false; // a control character, or the text ended
            ++p;
            switch (*p)
            {
            case '"': m_text += '"'; break;
            case '\\': m_text += '\\'; break;
            case '/': m_text += '/'; break;
            case 'b': m_text += '\b'; break;
            case 'f': m_text += '\f'; break;
            case 'n': m_text += '\n'; break;
            case 'r': m_text += '\r'; break;
            case 't': m_text += '\t'; break;
            case 'u':
            {
                uint32_t c;
                if (!Hex4(p + 1, &c) || c == 0) return false;
                p += 4;
                if (c >= 0xD800 && c <= 0xDBFF)
                {
                    uint32_t low;
                    if (p[1] != '\\' || p[2] != 'u' || !Hex4(p + 3, &low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    p += 6;
                }
                else if (c >= 0xDC00 && c <= 0xDFFF)
                    return false;
                PutUtf8(c);
                break;
            }
            default: return false;
            }
            ++p;
        }
        m_p = p + 1;
        return true;
    }

    // What follows a member or an element: a comma (skipped with the space after
    // it), the closing bracket (skipped), or anything else.
    enum class After
    {
        More,
        Closed,
        Bad
    };
    After Next(char close)
    {
        SkipSpace();
        if (*m_p == ',')
        {
            ++m_p;
            SkipSpace();
            return After::More;
        }
        if (*m_p != close) return After::Bad;
        ++m_p;
        return After::Closed;
    }

    bool Object(RValue* out, int32_t depth)
    {
        CScriptObject* obj = NewParsedStruct(out);
        if (!obj) return false;
        ValueRoot keep(*out);
        ++m_p;
        SkipSpace();
        if (*m_p == '}')
        {
            ++m_p;
            return true;
        }
        std::string key;
        while (true)
        {
            if (*m_p != '"' || !String()) return false;
            key.swap(m_text);
            SkipSpace();
            if (*m_p != ':') return false;
            ++m_p;
            SkipSpace();
            RValue v = RValue_Undefined();
            ValueFree f{&v};
            if (!Value(&v, depth + 1)) return false;
            {
                ValueRoot root(v);
                obj->AddValue(key.c_str(), &v, 0);
            }
            const After next = Next('}');
            if (next != After::More) return next == After::Closed;
        }
    }

    bool Array(RValue* out, int32_t depth)
    {
        RefArray* arr = RefArray_Create();
        if (!arr) return false;
        out->flags = 0;
        out->kind = RVK_Array;
        out->pArr = arr;
        ValueRoot keep(*out);
        ++m_p;
        SkipSpace();
        if (*m_p == ']')
        {
            ++m_p;
            return true;
        }
        for (int32_t i = 0;; ++i)
        {
            RValue v = RValue_Undefined();
            ValueFree f{&v};
            if (!Value(&v, depth + 1)) return false;
            {
                ValueRoot root(v);
                Array_SetIndexed(out, &v, g_JsonCall.self, i);
            }
            const After next = Next(']');
            if (next != After::More) return next == After::Closed;
        }
    }
};
} // namespace

const char* JSON_LastError()
{
    return g_JsonError;
}

bool JSON_ParseToValue(RValue* out, const char* text)
{
    RValue_Free(out);
    *out = RValue_Undefined();
    if (!text) return true;
    if (!IsCallable(g_JsonCall.reviver) && DirectReader(text).Read(out)) return true;
    bool failed = false;
    JsonHold node(ParseText(text, g_Options.strictJSON, &failed));
    if (failed) return false;
    if (node.o) ToValue(out, "", node.o, 0);
    return true;
}

// [SECTION] JSON to maps and lists (json_decode) -------------------------------------------

namespace
{
void ScalarToValue(json_object* node, RValue* out)
{
    *out = RValue_Undefined();
    switch (json_object_get_type(node))
    {
    case json_type_boolean: *out = RValue_Real(json_object_get_boolean(node) ? 1 : 0); break;
    case json_type_double: *out = RValue_Real(json_object_get_double(node)); break;
    case json_type_int: *out = FromJsonInt(node); break;
    case json_type_string:
    {
        const char* text = json_object_get_string(node);
        if (!SpecialString(out, text)) RValue_MakeString(out, text);
        break;
    }
    default: break;
    }
}

void FillList(json_object* array, DsList* list);

// A node as a value to store in a map or list: nested containers as marked indices.
void NodeToStored(json_object* node, RValue* out)
{
    *out = RValue_Undefined();
    if (!node) return;
    switch (json_object_get_type(node))
    {
    case json_type_object:
    {
        const int32_t index = JSON_DsMapFromObject(node);
        if (index < 0) return;
        *out = RValue_Real(index);
        out->kind |= DS_MARK_MAP;
        return;
    }
    case json_type_array:
    {
        DsList* list = new DsList();
        if (!list) return;
        FillList(node, list);
        const int32_t index = DsList_AllocIndex();
        if (index < 0)
        {
            delete list;
            return;
        }
        g_DsLists.slots[index] = list;
        *out = RValue_Real(index);
        out->kind |= DS_MARK_LIST;
        return;
    }
    default: ScalarToValue(node, out);
    }
}

void FillList(json_object* array, DsList* list)
{
    const size_t n = json_object_array_length(array);
    for (size_t i = 0; i < n; ++i)
    {
        RValue v;
        NodeToStored(json_object_array_get_idx(array, i), &v);
        DsTempRoot root(&v);
        list->Add(&v);
        RValue_Free(&v);
    }
}

void FillMap(json_object* object, DsMap* map)
{
    json_object_object_foreach(object, name, child)
    {
        RValue v;
        NodeToStored(child, &v);
        RValue key = RValue_Undefined();
        RValue_MakeString(&key, name);
        DsTempRoot root(&v);
        map->Add(&key, &v);
        RValue_Free(&key);
        RValue_Free(&v);
    }
}

// A new map holding "default" -> value (a node, or the text itself); its index or -1.
int32_t Wrap(json_object* node, const char* text, const RValue* number)
{
    DsMutexGuard lock;
    DsMap* map = new DsMap();
    if (!map || !map->Ready())
    {
        delete map;
        return -1;
    }
    RValue v = RValue_Undefined();
    if (node) NodeToStored(node, &v);
    else if (number) v = *number;
    else RValue_MakeString(&v, text ? text : "");
    RValue key = RValue_Undefined();
    RValue_MakeString(&key, "default");
    map->Add(&key, &v);
    RValue_Free(&key);
    RValue_Free(&v);
    const int32_t index = DsMap_AllocIndex();
    if (index < 0)
    {
        delete map;
        return -1;
    }
    g_DsMaps.slots[index] = map;
    return index;
}
} // namespace

int32_t JSON_DsMapFromObject(json_object* object)
{
    DsMutexGuard lock;
    DsMap* map = new DsMap();
    if (!map || !map->Ready())
    {
        delete map;
        return -1;
    }
    FillMap(object, map);
    const int32_t index = DsMap_AllocIndex();
    if (index < 0)
    {
        delete map;
        return -1;
    }
    g_DsMaps.slots[index] = map;
    return index;
}

int32_t JSON_TextToDsMap(const char* text)
{
    if (!text) return -1;
    bool failed = false;
    JsonHold node(ParseText(text, false, &failed));
    if (!node.o || json_object_get_type(node.o) != json_type_object) return -1;
    return JSON_DsMapFromObject(node.o);
}

// [SECTION] Builtins ------------------------------------------------------------------------

namespace
{
void SetText(RValue& result, const std::string& text)
{
    RValue_SetString(&result, text.c_str());
}
} // namespace

void F_JsonEncode(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    RValue_SetString(&result, "");
    if (argc < 1) return;
    const int32_t index = VXGI32(args, 0);
    const bool pretty = argc > 1 && VXGB(args, 1);
    CallScope scope;
    g_JsonCall = JsonCallState{};
    g_JsonCall.self = self;
    DsMutexGuard lock;
    DsMap* map = g_DsMaps.Get(index);
    if (!map) return;
    Writer w(pretty ? FORM_PRETTY : FORM_PLAIN);
    w.Map(map, 0);
    SetText(result, w.out);
}

void F_JsonDecode(RValue& result, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    int32_t index = -1;
    if (argc >= 1 && RValue_Kind(args[0]) == RVK_String)
    {
        const char* text = RValue_StringText(args[0]);
        bool failed = false;
        JsonHold node(text[0] ? ParseText(text, false, &failed) : nullptr);
        if (node.o && json_object_get_type(node.o) == json_type_object)
            index = JSON_DsMapFromObject(node.o);
        else
            index = Wrap(node.o, text, nullptr);
    }
    else if (argc >= 1)
    {
        RValue number = RValue_Real(VXGR(args, 0));
        index = Wrap(nullptr, nullptr, &number);
    }
    RValue_Free(&result);
    result = Ds_MakeHandle(DS_REF_MAP, index);
}

void F_JsonStringify(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc < 1)
    {
        VM_Error("json_stringify expects a parameter");
        return;
    }
    CallScope scope;
    g_JsonCall = JsonCallState{};
    g_JsonCall.self = self;
    const bool pretty = argc >= 2 && VXGB(args, 1);
    if (argc >= 3) g_JsonCall.filter = &args[2];
    Writer w(pretty ? FORM_PRETTY : FORM_PLAIN);
    w.Value(nullptr, &args[0], 0);
    SetText(result, w.out);
}

void F_JsonParse(RValue& result, CScriptObject* self, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc < 1 || RValue_Kind(args[0]) != RVK_String)
    {
        VM_Error("json_parse : expects a string argument");
        return;
    }
    CallScope scope;
    g_JsonCall = JsonCallState{};
    g_JsonCall.self = self;
    if (argc >= 2 && RValue_Kind(args[1]) != RVK_Undefined) g_JsonCall.reviver = &args[1];
    if (argc >= 3) g_JsonCall.keepStrings = VXGB(args, 2);
    RValue value = RValue_Undefined();
    if (!JSON_ParseToValue(&value, RValue_StringText(args[0])))
    {
        VM_Error("JSON parse error : %s", g_JsonError);
        return;
    }
    RValue_Free(&result);
    result = value;
}
