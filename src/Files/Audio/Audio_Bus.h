// Audio buses as scripts see them: structs of the native class "AudioBus" over
// the library's mixer buses, with the properties "bypass", "gain" and "effects"
// (a fixed pseudo-array of eight slots holding effect structs), the registry
// from bus handles back to structs, the main bus, and the guarded bus wrappers.
//
// The main bus (handle 0) needs no library call and is a collector root for the
// rest of the run. A created bus lives while the collector
// keeps its struct; collecting it destroys the library bus (its emitters go back
// to the main bus).
//
// Threads: the library and its registry live on the main thread. A bus or effect
// struct that the collector frees on its worker is not destroyed there: it is
// queued (Audio_QueueRelease) and Audio_Tick deletes it on the main thread.
//
// Audio_BusCreate gives no bus while audio is switched off (-noaudio) or the
// interface is not initialised; every caller treats a missing bus as "nothing to
// route".
#pragma once
#include "Files/Code/Code_Object.h"

#include <cstdint>
#include <vector>

inline constexpr int32_t OBJK_AudioBus = 26;
inline constexpr int32_t OBJK_AudioEffect = 27;

class AudioEffectStruct;

class AudioBus : public CScriptObject
{
  public:
    static constexpr int32_t kSlots = 8;
    explicit AudioBus(int32_t handle);
    ~AudioBus() override;
    bool Mark(uint32_t* bits, int32_t bitCount) override;
    void Free(int32_t mode) override;
    void FreeOnWorker(int32_t mode, GCWorkerLists* lists) override;

    int32_t Handle() const { return m_handle; }
    // Null outside 0 .. 7.
    CScriptObject* GetEffect(int32_t slot) const;
    // Ignored outside 0 .. 7; effect may be null (an empty slot) and must
    // otherwise be an effect struct (object kind 27), else the slot is emptied.
    // The library effect of the old occupant is freed, a new one is made from
    // the new struct's current parameters.
    void SetEffect(int32_t slot, CScriptObject* effect);
    // Clamped by the bus table (0 bypass: 0..1 floored; 1 gain: 0..largest).
    void SetParameterClamped(int32_t id, double value);
    const std::vector<double>& GetParameters() const { return m_parameters; }
    // Counts SetEffect calls that stored something, for callers that must not
    // rewrite unchanged slots.
    int32_t m_writes = 0;

  private:
    int32_t m_handle;
    std::vector<double> m_parameters{0.0, 1.0};
    AudioEffectStruct* m_effects[kSlots] = {};
};

// The main bus struct (handle 0, made on first use, a collector root); null
// while the interface is not up.
AudioBus* Audio_BusGetMain();
// The same, for the built-in variable's hook.
CScriptObject* Audio_BusGetMainObject();
AudioBus* Audio_BusCreate();
// The struct of a handle: the main bus, a registered bus, or null.
AudioBus* AudioBus_FindByHandle(int32_t handle);
// Called from the struct's destructor.
void Audio_BusDestroy(AudioBus* bus);
std::vector<int32_t> Audio_BusGetEmitterIds(AudioBus* bus);
void Audio_BusClearEmitters(AudioBus* bus);
double Audio_BusGetParameter(AudioBus* bus, int32_t id);
void Audio_BusSetParameter(AudioBus* bus, int32_t id, double value);
// Routes an emitter into a bus; the bus an emitter plays into (null when none).
void Audio_EmitterSetBus(int32_t emitter, AudioBus* bus);
AudioBus* Audio_EmitterGetBus(int32_t emitter);
// An effect struct of kind 0..11 made from an initialiser struct (or none);
// null for another kind or while audio is off.
AudioEffectStruct* Audio_EffectStructCreate(int32_t kind, CScriptObject* initialiser);

// Objects freed on the collector's worker, deleted on the main thread.
void Audio_QueueRelease(CScriptObject* obj);
void Audio_DrainReleases();
// Forgets the main bus, the registry and the class prototypes (a relaunch).
void AudioBus_ResetForRestart();
