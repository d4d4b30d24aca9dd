// Effect descriptions from JSON (see the header). json-c's default nesting
// limit is 32; descriptions are read with the runner's limit of 128.
#include "Files/Effect/Effect_Info.h"

#include "Files/Code/Code_Error.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"

#include <json-c/json.h>

#include <cstring>
#include <new>

namespace
{
// Turns a JSON description into an EffectInfo with typed, owned parameter blocks, and frees it
// again. EffectInfo_Parse reads the top-level members and hands each parameter object to
// ReadParameter, which settles type and sizes before ReadValues builds the default, min and max
// blocks. EffectParameter_ValueCount and EffectParameter_BytesPerValue fix the block layout, and
// FreeValues repeats the count to find the sampler strings, so type, elements and arraySize must
// not change while the blocks live. Strings are copied, so the result keeps no pointer into the
// JSON tree, which is released before returning.
constexpr int kJsonDepth = 128;

// The result belongs to the caller and goes back through MemMgr_Free. The length comes from
// strlen, so a JSON string with an embedded zero character is cut there.
char* Copy(const char* text)
{
    if (!text) return nullptr;
    const size_t n = strlen(text);
    char* out = (char*)MemMgr_Alloc(n + 1);
    if (out) memcpy(out, text, n + 1);
    return out;
}

// A missing key and a JSON null both come back as null. The object returned is borrowed from o: no
// reference is taken, so it lives only as long as the tree.
json_object* Member(json_object* o, const char* key)
{
    json_object* v = nullptr;
    return json_object_object_get_ex(o, key, &v) ? v : nullptr;
}

char* StringMember(json_object* o, const char* key)
{
    json_object* v = Member(o, key);
    return v && json_object_is_type(v, json_type_string) ? Copy(json_object_get_string(v)) : nullptr;
}

// True for numbers, booleans and strings, the forms that can stand as a single value.
bool IsValue(json_object* v)
{
    return v && !json_object_is_type(v, json_type_array) && !json_object_is_type(v, json_type_object) &&
           !json_object_is_type(v, json_type_null);
}

// One value converted by the parameter's type into slot i of block.
void Store(void* block, int32_t type, int32_t i, json_object* v)
{
    // json-c does the conversion, so a numeric string such as "2.5" also works for a float. An int
    // goes through double and drops its fraction: 2.9 is stored as 2. A null array element gives
    // 0, false or a null name.
    switch (type)
    {
    case EFFECT_VALUE_FLOAT: ((float*)block)[i] = (float)json_object_get_double(v); break;
    case EFFECT_VALUE_INT: ((int32_t*)block)[i] = (int32_t)json_object_get_double(v); break;
    case EFFECT_VALUE_BOOL: ((uint8_t*)block)[i] = json_object_get_boolean(v) ? 1 : 0; break;
    case EFFECT_VALUE_SAMPLER:
        ((char**)block)[i] =
            json_object_is_type(v, json_type_string) ? Copy(json_object_get_string(v)) : nullptr;
        break;
    default: break;
    }
}

// Defaults, min or max: an array fills the first values (the rest zero); a single
// value counts only for a scalar. arrayKey is tried first for the array form,
// valueKey first for the single form. onlyNumbers: min and max keep values only for
// float and int parameters (for other types the block stays zero).
void* ReadValues(json_object* o, const EffectParameter& p, const char* arrayKey, const char* valueKey,
                 bool onlyNumbers)
{
    // Both sizes are taken from p, so type, elements and arraySize must already be filled in.
    const int32_t count = EffectParameter_ValueCount(&p), bytes = EffectParameter_BytesPerValue(p.type);
    json_object* a = Member(o, arrayKey);
    if (!a || !json_object_is_type(a, json_type_array)) a = Member(o, valueKey);
    const bool numeric = p.type == EFFECT_VALUE_FLOAT || p.type == EFFECT_VALUE_INT;
    if (a && json_object_is_type(a, json_type_array))
    {
        // A parameter whose elements member is missing or 0 has a count of 0 and gets no block,
        // even when the JSON lists values.
        if (count <= 0 || bytes <= 0) return nullptr;
        void* block = MemMgr_Alloc((size_t)count * (size_t)bytes);
        if (!block) return nullptr;
        // Slots the array does not reach must read as zero; for samplers that means null pointers,
        // which FreeValues later passes to MemMgr_Free.
        memset(block, 0, (size_t)count * (size_t)bytes);
        if (onlyNumbers && !numeric) return block;
        const int32_t n = (int32_t)json_object_array_length(a);
        // Values beyond count are dropped: with elements 2 and [1, 2, 3], the 3 is ignored.
        for (int32_t i = 0; i < n && i < count; ++i)
            Store(block, p.type, i, json_object_array_get_idx(a, (size_t)i));
        return block;
    }
    // The single form needs elements 1 and arraySize 0. With arraySize 1 the value count is also
    // 1, but only the array form is accepted.
    if (p.elements != 1 || p.arraySize != 0 || bytes <= 0) return nullptr;
    json_object* v = Member(o, valueKey);
    if (!IsValue(v)) v = Member(o, arrayKey);
    if (!IsValue(v)) return nullptr;
    void* block = MemMgr_Alloc((size_t)bytes);
    if (!block) return nullptr;
    memset(block, 0, (size_t)bytes);
    if (!onlyNumbers || numeric) Store(block, p.type, 0, v);
    return block;
}

// The match is exact and case-sensitive. Null or an unknown word gives EFFECT_VALUE_NONE with 0
// bytes, which makes ReadValues return null for the parameter.
int32_t ValueType(const char* text, int32_t* bytes)
{
    static const struct
    {
        const char* name;
        int32_t type;
    } types[] = {{"float", EFFECT_VALUE_FLOAT},
                 {"int", EFFECT_VALUE_INT},
                 {"bool", EFFECT_VALUE_BOOL},
                 {"sampler", EFFECT_VALUE_SAMPLER}};
    for (const auto& t : types)
        if (text && strcmp(text, t.name) == 0)
        {
            *bytes = EffectParameter_BytesPerValue(t.type);
            return t.type;
        }
    *bytes = 0;
    return EFFECT_VALUE_NONE;
}

void ReadParameter(json_object* o, EffectParameter& p)
{
    p.name = StringMember(o, "name");
    p.displayName = StringMember(o, "displayname");
    if (json_object* c = Member(o, "convertValueToTimeModulated")) p.cycle = (float)json_object_get_double(c);
    json_object* t = Member(o, "type");
    int32_t bytes = 0;
    p.type = ValueType(t && json_object_is_type(t, json_type_string) ? json_object_get_string(t) : nullptr,
                       &bytes);
    // The sizes have to be read before the three ReadValues calls below, which compute their block
    // sizes from them.
    if (json_object* e = Member(o, "elements")) p.elements = (int32_t)json_object_get_double(e);
    if (json_object* s = Member(o, "arraysize")) p.arraySize = (int32_t)json_object_get_double(s);
    p.defaults = ReadValues(o, p, "defaults", "default", false);
    p.minValues = ReadValues(o, p, "min", "min", true);
    p.maxValues = ReadValues(o, p, "max", "max", true);
    json_object* options = Member(o, "options");
    if (p.type == EFFECT_VALUE_SAMPLER && options && json_object_is_type(options, json_type_string))
    {
        // strtok_r writes zeros into the text it splits, so it works on a copy and not on json-c's
        // own string. Words must match exactly: "repeat|filter" sets both flags, while "repeat |
        // filter" sets neither because the spaces stay in the words.
        char* words = Copy(json_object_get_string(options));
        char* save = nullptr;
        for (char* w = words ? strtok_r(words, "|", &save) : nullptr; w; w = strtok_r(nullptr, "|", &save))
        {
            if (strcmp(w, "repeat") == 0) p.repeat = 1;
            if (strcmp(w, "filter") == 0) p.filter = 1;
        }
        MemMgr_Free(words);
    }
}

// A sampler block owns one string per slot, so these go before the block itself. Min and max
// blocks of samplers hold only null pointers, since ReadValues stores no names there.
void FreeValues(const EffectParameter& p, void* block)
{
    if (!block) return;
    if (p.type == EFFECT_VALUE_SAMPLER)
        for (int32_t i = 0, n = EffectParameter_ValueCount(&p); i < n; ++i)
            MemMgr_Free(((char**)block)[i]);
    MemMgr_Free(block);
}

// Frees everything the info owns but not the info itself, then resets it to an empty state, so a
// second call finds nothing left to free.
void FreeContents(EffectInfo* info)
{
    for (int32_t i = 0; i < info->paramCount; ++i)
    {
        EffectParameter& p = info->params[i];
        FreeValues(p, p.defaults);
        FreeValues(p, p.minValues);
        FreeValues(p, p.maxValues);
        MemMgr_Free(p.name);
        MemMgr_Free(p.displayName);
    }
    MemMgr_Free(info->params);
    MemMgr_Free(info->name);
    MemMgr_Free(info->displayName);
    MemMgr_Free(info->shaderOrScript);
    *info = EffectInfo{};
}
} // namespace

int32_t EffectParameter_BytesPerValue(int32_t type)
{
    switch (type)
    {
    case EFFECT_VALUE_FLOAT:
    case EFFECT_VALUE_INT: return 4;
    case EFFECT_VALUE_BOOL: return 1;
    case EFFECT_VALUE_SAMPLER: return (int32_t)sizeof(char*);
    default: return 0;
    }
}

// 4 elements with arraySize 3 give 12 values; with arraySize 0 or 1 they give 4. Zero or negative
// elements give 0.
int32_t EffectParameter_ValueCount(const EffectParameter* p)
{
    const int32_t elements = p->elements > 0 ? p->elements : 0;
    const int32_t array = p->arraySize > 1 ? p->arraySize : 1;
    // Sizes come from a game's text: a product past 2^20 values is no description.
    const int64_t n = (int64_t)elements * array;
    // The product is formed in 64 bits so that it cannot wrap before this test. 1024 x 1024 is
    // exactly the limit and passes; 1024 x 1025 gives 0.
    return n > (1 << 20) ? 0 : (int32_t)n;
}

// Null counts as empty text on either side, so two nulls give an owned empty string. Null is
// returned only when the allocation fails.
char* Effect_Concat(const char* a, const char* b)
{
    const size_t na = a ? strlen(a) : 0, nb = b ? strlen(b) : 0;
    char* out = (char*)MemMgr_Alloc(na + nb + 1);
    if (!out) return nullptr;
    if (na) memcpy(out, a, na);
    if (nb) memcpy(out + na, b, nb);
    out[na + nb] = 0;
    return out;
}

EffectInfo* EffectInfo_New()
{
    void* block = MemMgr_Alloc(sizeof(EffectInfo));
    return block ? new (block) EffectInfo() : nullptr;
}

void EffectInfo_Free(EffectInfo* info)
{
    if (!info) return;
    FreeContents(info);
    info->~EffectInfo();
    MemMgr_Free(info);
}

// The info must be empty on entry, because its pointers are overwritten without being freed. On
// false it holds nothing, but the caller still owns the info struct.
bool EffectInfo_Parse(EffectInfo* info, const char* text)
{
    if (!info || !text) return false;
    json_tokener* tok = json_tokener_new_ex(kJsonDepth);
    if (!tok) return false;
    json_object* root = json_tokener_parse_ex(tok, text, -1);
    // Text that ends too early also leaves the tokener with a status other than success, so it is
    // refused like malformed text.
    const bool failed = json_tokener_get_error(tok) != json_tokener_success;
    json_tokener_free(tok);
    if (failed || !root)
    {
        json_object_put(root);
        VM_Error("JSON parse error");
        return false;
    }
    if (!json_object_is_type(root, json_type_object))
    {
        json_object_put(root);
        return false;
    }
    info->name = StringMember(root, "name");
    if (!info->name)
    {
        g_ConsoleOutput.Output("Effect description without a name refused\n");
        json_object_put(root);
        FreeContents(info);
        return false;
    }
    info->displayName = StringMember(root, "displayname");
    json_object* type = Member(root, "type");
    // This points into the JSON tree or at a literal, so it may be used only until root is
    // released.
    const char* kind =
        type && json_object_is_type(type, json_type_string) ? json_object_get_string(type) : "";
    if (strcmp(kind, "effect") == 0)
    {
        info->kind = EFFECT_KIND_EFFECT;
        // Without a scriptname this stays null and parsing still succeeds; FxStruct_Create then
        // finds no script and returns null.
        info->shaderOrScript = StringMember(root, "scriptname");
    }
    else
    {
        // Any other type, or none, leaves the kind unknown but still derives the shader name.
        // FxStruct_Create builds no host for an unknown kind.
        if (strcmp(kind, "filter") == 0) info->kind = EFFECT_KIND_FILTER;
        info->shaderOrScript = Effect_Concat(info->name, "_shader");
    }
    json_object* params = Member(root, "parameters");
    if (params && json_object_is_type(params, json_type_array))
    {
        const int32_t n = (int32_t)json_object_array_length(params);
        // The array is raw memory sized for all entries. If it cannot be allocated, the
        // description is still accepted, with no parameters.
        if (n > 0) info->params = (EffectParameter*)MemMgr_Alloc(sizeof(EffectParameter) * (size_t)n);
        for (int32_t i = 0; info->params && i < n; ++i)
        {
            json_object* o = json_object_array_get_idx(params, (size_t)i);
            if (!o || !json_object_is_type(o, json_type_object))
            {
                g_ConsoleOutput.Output("Malformed parameter in filter/effect %s\n", info->name);
                continue;
            }
            // paramCount counts constructed entries only, so skipped ones leave no gap: of three
            // entries with a malformed second, slots 0 and 1 are used and paramCount is 2.
            // FreeContents relies on this and touches no raw slot.
            EffectParameter* p = new (&info->params[info->paramCount++]) EffectParameter();
            ReadParameter(o, *p);
        }
    }
    json_object_put(root);
    return true;
}
