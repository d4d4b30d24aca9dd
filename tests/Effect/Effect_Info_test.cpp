// Effect descriptions read from JSON, and the registry's naming rule for names
// it has no description of.
#include "Files/Effect/Effect_Info.h"
#include "Files/Effect/Effect_Manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// Ties one EffectInfo to a scope: it is created with the object, filled by the constructor and
// freed by the destructor, whether or not the parse succeeded. That lets a test inspect info after
// a refusal. Pointers read out of info must not outlive the Parsed.
struct Parsed
{
    // Set by its initializer before the constructor body runs, so EffectInfo_Parse already has an
    // object to fill.
    EffectInfo* info = EffectInfo_New();
    bool ok = false;
    explicit Parsed(const std::string& text) { ok = EffectInfo_Parse(info, text.c_str()); }
    ~Parsed() { EffectInfo_Free(info); }
    const EffectParameter& P(int i) const { return info->params[i]; }
};

// Turns a C string into something EXPECT_EQ compares by content rather than by address. Null
// becomes a visible marker, since building a std::string from a null pointer is undefined.
std::string Str(const char* s)
{
    return s ? s : "<null>";
}

TEST(EffectInfo, KindAndShaderOrScriptName)
{
    // A filter's shader is its name plus "_shader", so blur gives blur_shader, and a missing or
    // unrecognised type follows the same rule. An effect uses its scriptname instead and is left
    // with null when it has none; the parse still succeeds.
    struct Case
    {
        const char* json;
        int32_t kind;
        const char* shaderOrScript;
    } cases[] = {
        {R"({"name":"blur","type":"filter"})", EFFECT_KIND_FILTER, "blur_shader"},
        {R"({"name":"glow","type":"effect","scriptname":"glow_script"})", EFFECT_KIND_EFFECT, "glow_script"},
        {R"({"name":"blur"})", EFFECT_KIND_UNKNOWN, "blur_shader"},
        {R"({"name":"blur","type":"other"})", EFFECT_KIND_UNKNOWN, "blur_shader"},
        {R"({"name":"glow","type":"effect"})", EFFECT_KIND_EFFECT, nullptr},
    };
    for (const Case& c : cases)
    {
        Parsed p(c.json);
        ASSERT_TRUE(p.ok) << c.json;
        EXPECT_EQ(p.info->kind, c.kind) << c.json;
        EXPECT_EQ(Str(p.info->shaderOrScript), Str(c.shaderOrScript)) << c.json;
    }
}

TEST(EffectInfo, ParametersTheirDefaultsAndOptions)
{
    // Skipped elements take no slot, so indices shift: the bare string is fourth in the array, yet
    // "tex" is still P(3).
    Parsed p(R"({"name":"fx","type":"filter","parameters":[
        {"name":"tint","type":"float","elements":4,"arraysize":0,"defaults":[1,0.5],"min":[0,0,0,0],"max":2},
        {"name":"n","type":"int","elements":1,"default":7},
        {"name":"pair","type":"int","elements":2,"default":7},
        "not an object",
        {"name":"tex","type":"sampler","elements":1,"default":"spr_noise","options":"repeat|filter"},
        {"name":"tex2","type":"sampler","elements":1,"options":"filter"},
        {"name":"on","type":"bool","elements":1,"arraysize":3,"defaults":[true,false,1]},
        {"name":"wave","type":"float","elements":1,"convertValueToTimeModulated":2},
        {"name":"odd","type":"double","elements":1,"default":1}]})");
    ASSERT_TRUE(p.ok);
    ASSERT_EQ(p.info->paramCount, 8) << "the malformed element is skipped";
    // The defaults buffer is untyped, so each cast here has to match the parameter's declared
    // type.
    const auto* tint = (const float*)p.P(0).defaults;
    ASSERT_NE(tint, nullptr);
    // Two defaults are given for four elements; the rest read as zero. An arraysize of 0 still
    // leaves room for one full vector.
    EXPECT_EQ(std::vector<float>(tint, tint + 4), (std::vector<float>{1, 0.5f, 0, 0}));
    EXPECT_NE(p.P(0).minValues, nullptr);
    EXPECT_EQ(p.P(0).maxValues, nullptr) << "a single max on a vector is no value";
    ASSERT_NE(p.P(1).defaults, nullptr);
    EXPECT_EQ(*(const int32_t*)p.P(1).defaults, 7);
    EXPECT_EQ(p.P(2).defaults, nullptr) << "a single default on a vector is ignored";
    EXPECT_EQ(p.P(3).type, EFFECT_VALUE_SAMPLER);
    // A sampler's default is stored as a pointer to a string, hence the extra dereference.
    EXPECT_STREQ(*(char* const*)p.P(3).defaults, "spr_noise");
    EXPECT_EQ(p.P(3).repeat, 1);
    EXPECT_EQ(p.P(3).filter, 1);
    EXPECT_EQ(p.P(4).repeat, 0);
    EXPECT_EQ(p.P(4).filter, 1);
    // One element times an arraysize of 3 gives three values.
    EXPECT_EQ(EffectParameter_ValueCount(&p.P(5)), 3);
    const auto* on = (const uint8_t*)p.P(5).defaults;
    // Bools take one byte each, and the number 1 counts as true.
    EXPECT_EQ(std::vector<int>(on, on + 3), (std::vector<int>{1, 0, 1}));
    EXPECT_FLOAT_EQ(p.P(6).cycle, 2);
    EXPECT_EQ(p.P(7).type, EFFECT_VALUE_NONE);
    EXPECT_EQ(p.P(7).defaults, nullptr);
}

// A description without a string name gives nothing to name its shader after.
TEST(EffectInfo, ADescriptionWithoutANameIsRefused)
{
    // The name is absent, then not a string, then the root is not an object.
    for (const char* json : {R"({"type":"filter"})", R"({"name":3,"type":"filter"})", "[1,2]"})
    {
        Parsed p(json);
        EXPECT_FALSE(p.ok) << json;
        EXPECT_EQ(p.info->name, nullptr) << json;
        EXPECT_EQ(p.info->paramCount, 0) << json;
    }
}

TEST(EffectsRegistry, UnknownNamesGetTheNamingRuleOnce)
{
    // A leading "effect_" or "_effect_" makes an effect whose script is the name itself. Other
    // names become filters with "_shader" appended, even when they start with "_filter_".
    struct Case
    {
        const char* name;
        int32_t kind;
        const char* shaderOrScript;
    } cases[] = {
        {"effect_rain", EFFECT_KIND_EFFECT, "effect_rain"},
        {"_effect_snow", EFFECT_KIND_EFFECT, "_effect_snow"},
        {"water", EFFECT_KIND_FILTER, "water_shader"},
        {"_filter_blur", EFFECT_KIND_FILTER, "_filter_blur_shader"},
    };
    for (const Case& c : cases)
    {
        // The first lookup creates the entry in the global registry, which keeps it for later
        // lookups.
        EffectInfo* info = g_EffectsManager.GetInfo(c.name);
        ASSERT_NE(info, nullptr) << c.name;
        EXPECT_EQ(info->kind, c.kind) << c.name;
        EXPECT_STREQ(info->shaderOrScript, c.shaderOrScript) << c.name;
        EXPECT_STREQ(info->name, c.name);
        EXPECT_EQ(info->paramCount, 0);
        EXPECT_EQ(g_EffectsManager.GetInfo(c.name), info) << "a second lookup finds the same info";
    }
    // A description added under a name replaces what was there.
    EffectInfo* blur = EffectInfo_New();
    ASSERT_TRUE(EffectInfo_Parse(blur, R"({"name":"water","type":"effect","scriptname":"s"})"));
    // "water" already has an entry from the loop above, so this exercises replacement, not a first
    // insertion. Unlike the infos in Parsed, blur is not freed by the test once handed over.
    g_EffectsManager.AddInfo("water", blur);
    EXPECT_EQ(g_EffectsManager.GetInfo("water"), blur);
    // Comes last, after the final use of pointers obtained from the registry, and keeps these
    // entries from reaching other tests.
    g_EffectsManager.FreeRegistry();
}
} // namespace
