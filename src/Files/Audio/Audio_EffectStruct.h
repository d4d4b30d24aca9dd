// Audio effects as scripts see them: one native class per effect kind (class
// names from the library's kind table, script type "AudioEffect"), each holding
// its parameter values clamped by the kind's table and forwarding every change to
// all the library effects made from it. A struct makes one library effect per bus
// slot it is put into (AudioBus::SetEffect), so one struct can drive several
// slots and buses at once. The equaliser owns eight band structs (locut, loshelf,
// eq1..eq4, hishelf, hicut) that scripts tune through its read-only members.
//
// Properties: "type" (read-only), "bypass" (a bool), then one real per further
// parameter, named as in the kind table. Writes are rounded to single precision
// and clamped; filter frequencies also to 10 .. 0.45 x the output rate.
#pragma once
#include "Files/Code/Code_Object.h"

#include <cstdint>
#include <vector>

class AudioEffectStruct : public CScriptObject
{
  public:
    explicit AudioEffectStruct(int32_t kind);
    ~AudioEffectStruct() override;
    void Free(int32_t mode) override;
    void FreeOnWorker(int32_t mode, GCWorkerLists* lists) override;

    // A new library effect from the current parameters (recorded), or -1.
    virtual int32_t CreateInstance();
    // Frees the library effect and forgets it; an id not recorded does nothing.
    void RemoveInstance(int32_t id);
    // Clamps by the kind's row and sends the value to every recorded effect.
    virtual void SetParameter(int32_t id, double value);

    int32_t Kind() const { return m_kind; }
    const std::vector<double>& GetParameters() const { return m_parameters; }
    const std::vector<int32_t>& Instances() const { return m_instances; }

  protected:
    int32_t m_kind;
    std::vector<double> m_parameters;
    std::vector<int32_t> m_instances;
};

class EQEffectStruct final : public AudioEffectStruct
{
  public:
    static constexpr int32_t kBands = 8;
    EQEffectStruct();
    bool Mark(uint32_t* bits, int32_t bitCount) override;
    int32_t CreateInstance() override;
    AudioEffectStruct* Band(int32_t i) const { return i >= 0 && i < kBands ? m_bands[i] : nullptr; }
    AudioEffectStruct* m_bands[kBands] = {};
};

// A new struct of kind 0..11 (null otherwise), its parameters from the
// initialiser's members of the parameters' names (or the defaults).
AudioEffectStruct* AudioEffectStruct_New(int32_t kind, CScriptObject* initialiser);
// The same, entered in the list of live effect structs.
AudioEffectStruct* AudioEffectStruct_Create(int32_t kind, CScriptObject* initialiser);
// The live effect structs, in creation order.
const std::vector<AudioEffectStruct*>& AudioEffectStruct_Live();
void AudioEffectStruct_ResetForRestart();
