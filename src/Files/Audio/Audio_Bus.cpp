// Audio buses (see the header).
#include "Files/Audio/Audio_Bus.h"

#include "Files/Audio/Audio_Interface.h"
#include "Files/Code/Code_GC.h"

AudioBus::AudioBus()
{
    m_className = "AudioBus";
}

bool AudioBus::Mark(uint32_t* bits, int32_t bitCount)
{
    if (!CScriptObject::Mark(bits, bitCount)) return false;
    for (CScriptObject* e : m_effects)
        if (e) GC_RememberObject(e, false);
    return true;
}

CScriptObject* AudioBus::GetEffect(int32_t slot) const
{
    return slot >= 0 && slot < kSlots ? m_effects[slot] : nullptr;
}

void AudioBus::SetEffect(int32_t slot, CScriptObject* effect)
{
    if (slot < 0 || slot >= kSlots) return;
    m_effects[slot] = effect;
    ++m_writes;
    if (effect) GC_WriteBarrier(this, effect);
}

AudioBus* Audio_BusCreate()
{
    if (g_NoAudio || g_AudioState != 1) return nullptr;
    return new AudioBus();
}
