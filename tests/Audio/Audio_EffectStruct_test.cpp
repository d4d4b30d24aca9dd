// The script effect structs over the running library: defaults and initialisers
// in single precision, the equaliser's band presets, one library effect per
// slot with parameter changes reaching every one of them, and what placing and
// removing an equaliser leaves registered.
#include "Files/Audio/Audio_Bus.h"
#include "Files/Audio/Audio_EffectStruct.h"
#include "Files/Audio/Audio_Interface.h"
#include "Files/Code/Code_Property.h"
#include "VXAL/src/Audio_Effects.h"
#include "VXAL/src/Audio_Filters.h"
#include "VXAL/src/Audio_Mixer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Exercises effect structs against a running audio library, from the parameters a new struct
// reports to the library effects it registers when a bus slot takes it. The library is started and
// shut down around each test, and Own collects the objects a test makes so that TearDown can
// delete them. An equaliser's bands are handed to Own separately from the equaliser.
class AudioEffectStructs : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        g_NoAudio = false;
        Audio_Init();
        ASSERT_EQ(g_AudioState, 1);
    }
    void TearDown() override
    {
        // The objects go while the library still runs, since structs and buses may have effects
        // registered in it.
        for (CScriptObject* o : owned)
            delete o;
        Audio_Quit();
        Audio_ResetForRestart();
    }
    // Returns its argument so that a creation can be wrapped in place. Hand each object over once,
    // as a second entry would be deleted twice; a null entry is harmless to delete.
    template <class T> T* Own(T* o)
    {
        owned.push_back(o);
        return o;
    }
    std::vector<CScriptObject*> owned;
};

TEST_F(AudioEffectStructs, DefaultsAndInitialisersAreSinglePrecisionAndClamped)
{
    AudioEffectStruct* crusher = Own(Audio_EffectStructCreate(AudioEffect_Bitcrusher, nullptr));
    ASSERT_NE(crusher, nullptr);
    EXPECT_STREQ(crusher->m_className, "BitcrusherEffect");
    EXPECT_EQ(crusher->m_objectKind, OBJK_AudioEffect);
    // The last value is 0.8 rounded to a float and widened to double again. Plain 0.8 would not
    // compare equal, so this pins the single precision.
    EXPECT_EQ(crusher->GetParameters(), (std::vector<double>{0, 1, 20, 8, 0.800000011920929}));

    CScriptObject* init = Own(new CScriptObject());
    Struct_SetStandardHooks(init);
    *init->GetOrAddMember("bypass") = RValue_Real(0.7);
    *init->GetOrAddMember("cutoff") = RValue_Real(30000);
    AudioEffectStruct* hpf = Own(Audio_EffectStructCreate(AudioEffect_HPF2, init));
    EXPECT_EQ(hpf->GetParameters()[0], 0.0) << "an initialiser's bypass is floored";
    EXPECT_EQ(hpf->GetParameters()[1], 21600.0) << "0.45 x the 48000 Hz output";
    EXPECT_EQ(Audio_EffectStructCreate(12, nullptr), nullptr);
    EXPECT_EQ(Audio_EffectStructCreate(-1, nullptr), nullptr);
}

TEST_F(AudioEffectStructs, TheEqualiserStartsWithItsBandPresets)
{
    auto* eq = static_cast<EQEffectStruct*>(Own(Audio_EffectStructCreate(AudioEffect_EQ, nullptr)));
    struct Band
    {
        int32_t kind;
        double freq, gain; // gain -1: the filter kinds without one
    } bands[8] = {{AudioEffect_HPF2, 10, -1},          {AudioEffect_LoShelf, 200, 3.9810717},
                  {AudioEffect_PeakEQ, 500, 0.0630957}, {AudioEffect_PeakEQ, 1000, 1},
                  {AudioEffect_PeakEQ, 2000, 1},        {AudioEffect_PeakEQ, 3000, 1},
                  {AudioEffect_HiShelf, 5000, 7.9432823}, {AudioEffect_LPF2, 21600, -1}};
    for (int32_t i = 0; i < 8; ++i)
    {
        AudioEffectStruct* b = eq->Band(i);
        ASSERT_NE(b, nullptr) << i;
        EXPECT_EQ(b->Kind(), bands[i].kind) << i;
        EXPECT_EQ(b->GetParameters()[1], bands[i].freq) << i;
        EXPECT_EQ(b->GetParameters()[2], 1.0) << i;
        // Index 3 is read only for the kinds that have a gain. Gains are compared within 1e-6
        // because the table holds rounded decimals, while the frequencies are whole numbers that a
        // float holds exactly.
        if (bands[i].gain > 0)
        {
            EXPECT_NEAR(b->GetParameters()[3], bands[i].gain, 1e-6) << i;
        }
    }
    // Any initialiser, even an empty one: every band flat.
    CScriptObject* empty = Own(new CScriptObject());
    auto* flat = static_cast<EQEffectStruct*>(Own(Audio_EffectStructCreate(AudioEffect_EQ, empty)));
    // These are the bands whose preset gain is not 1, so only they can show that the presets were
    // left out.
    for (int32_t i : {1, 2, 6})
        EXPECT_EQ(flat->Band(i)->GetParameters()[3], 1.0) << i;
    // The equalisers were handed over earlier, so TearDown deletes them before their bands.
    for (int32_t i = 0; i < 8; ++i)
        Own(eq->Band(i)), Own(flat->Band(i));
}

TEST_F(AudioEffectStructs, OneStructDrivesEverySlotItIsIn)
{
    AudioBus* a = Own(Audio_BusCreate());
    AudioBus* b = Own(Audio_BusCreate());
    ASSERT_TRUE(a && b);
    AudioEffectStruct* lpf = Own(Audio_EffectStructCreate(AudioEffect_LPF2, nullptr));
    a->SetEffect(0, lpf);
    b->SetEffect(3, lpf);
    ASSERT_EQ(lpf->Instances().size(), 2u);
    lpf->SetParameter(1, 1234);
    for (int32_t id : lpf->Instances())
    {
        // The cast checks nothing at run time; it relies on an LPF2 struct registering a
        // BiquadEffect.
        auto e = std::static_pointer_cast<BiquadEffect>(g_AudioMixer->FindEffect(id));
        ASSERT_TRUE(e);
        EXPECT_EQ(e->Frequency(), 1234);
    }
    // Instances are listed in the order of placing, so the second one belongs to slot 3 of bus b
    // and must outlive the clearing of bus a's slot.
    const int32_t kept = lpf->Instances()[1];
    a->SetEffect(0, nullptr);
    EXPECT_EQ(lpf->Instances(), std::vector<int32_t>{kept}) << "only the slot's own effect goes";
    // The same struct put in a slot again replaces its earlier library effect.
    b->SetEffect(3, lpf);
    EXPECT_EQ(lpf->Instances().size(), 1u);
    EXPECT_NE(lpf->Instances()[0], kept);
    EXPECT_FALSE(g_AudioMixer->FindEffect(kept));

    auto* eq = static_cast<EQEffectStruct*>(Own(Audio_EffectStructCreate(AudioEffect_EQ, nullptr)));
    // Each placing registers one effect for each of the eight bands, and emptying the slot leaves
    // those registered, so three rounds give 3 x 8 = 24.
    for (int i = 0; i < 3; ++i)
    {
        a->SetEffect(1, eq);
        a->SetEffect(1, nullptr);
    }
    size_t bands = 0;
    for (int32_t i = 0; i < 8; ++i)
    {
        bands += eq->Band(i)->Instances().size();
        Own(eq->Band(i));
    }
    EXPECT_EQ(bands, 24u) << "the bands stay registered until their structs go";
    EXPECT_TRUE(eq->Instances().empty());
}
} // namespace
