// Effect and filter descriptions: the JSON text of the FEDS chunk or of a
// game's "<name>_info" global, read into an EffectInfo with its typed
// parameters and their defaults.
//
// Decision: a description whose "name" is missing or not a string is refused
// (a console line, the info left empty, false returned): no shader or script
// name can be derived from it.
#pragma once
#include <cstdint>

enum EffectKind : int32_t
{
    EFFECT_KIND_UNKNOWN = 0,
    EFFECT_KIND_FILTER = 1,
    EFFECT_KIND_EFFECT = 2,
};

// Value types of parameters (and of room effect data).
enum EffectValueType : int32_t
{
    EFFECT_VALUE_NONE = 0,
    EFFECT_VALUE_FLOAT = 1,   // 4 bytes per value
    EFFECT_VALUE_INT = 2,     // 4 bytes
    EFFECT_VALUE_BOOL = 3,    // 1 byte
    EFFECT_VALUE_SAMPLER = 4, // one owned sprite-name pointer
};

struct EffectParameter
{
    char* name = nullptr;
    char* displayName = nullptr;
    float cycle = 0; // time modulation; 0 none
    int32_t type = EFFECT_VALUE_NONE;
    int32_t elements = 0;
    int32_t arraySize = 0;
    void* defaults = nullptr; // value count x bytes per value, or null
    void* minValues = nullptr;
    void* maxValues = nullptr;
    uint8_t repeat = 0, filter = 0;
};

struct EffectInfo
{
    char* name = nullptr;
    char* displayName = nullptr;
    char* shaderOrScript = nullptr; // a filter's "<name>_shader", an effect's script
    int32_t kind = EFFECT_KIND_UNKNOWN;
    int32_t paramCount = 0;
    EffectParameter* params = nullptr;
};

// elements x (array size, or 1 when it is 0 or 1).
int32_t EffectParameter_ValueCount(const EffectParameter* p);
int32_t EffectParameter_BytesPerValue(int32_t type);
// Fills a zeroed info; false when the text is refused (parse error, no name).
bool EffectInfo_Parse(EffectInfo* info, const char* text);
// A new zeroed info (MemMgr); null when memory ran out.
EffectInfo* EffectInfo_New();
// Frees what the info owns and the info itself.
void EffectInfo_Free(EffectInfo* info);
// The text with a suffix appended (owned; MemMgr).
char* Effect_Concat(const char* a, const char* b);
