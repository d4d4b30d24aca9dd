// Audio buses: eight effect slots (0 to 7) that a sound routed through the bus
// passes in slot order. A stand-in until the effect chain reaches the mixer: it
// holds the slots and their effect objects but does not yet alter what plays.
//
// Audio_BusCreate gives no bus while audio is switched off (-noaudio) or the
// interface is not initialised; every caller treats a missing bus as "nothing to
// route".
#pragma once
#include "Files/Code/Code_Object.h"

#include <cstdint>

class AudioBus : public CScriptObject
{
  public:
    static constexpr int32_t kSlots = 8;
    AudioBus();
    bool Mark(uint32_t* bits, int32_t bitCount) override;
    // Null outside 0 .. 7.
    CScriptObject* GetEffect(int32_t slot) const;
    // Ignored outside 0 .. 7; effect may be null (an empty slot).
    void SetEffect(int32_t slot, CScriptObject* effect);
    // Counts SetEffect calls that stored something, for callers that must not
    // rewrite unchanged slots.
    int32_t m_writes = 0;

  private:
    CScriptObject* m_effects[kSlots] = {};
};

AudioBus* Audio_BusCreate();
