// Voices (one playing copy of a sound asset on one device source) and the
// end-of-playback queue, as the library's core drives them.
#pragma once
#include <cstdint>

// The tick's share: pushes effective gains, reaps voices whose source stopped,
// collects the ends reported since the last tick.
void AudioNoise_Tick();
// The tick's share of the decoders: finished tasks are collected and
// destroyed; a failed one's text is logged and its voice ends as stopped.
void AudioNoise_CollectDecoders();
// Stops every voice of the asset at once (its ends report a stop).
void AudioNoise_StopAsset(int32_t assetIndex);
// Whether a voice (fading out included) still plays a sound of the group; stop
// (with the usual fade) every voice of the group.
bool AudioNoise_GroupHasVoices(int32_t group);
void AudioNoise_StopGroup(int32_t group);
// Every voice object goes (shutdown, a new voice count); the voices still
// registered for an end are reported as stopped.
void AudioNoise_DeleteAll();
// The mixing thread's report of sources that stopped, by the voice each played
// for (0: none); a voice already reported is not reported again.
void PlaybackEndQueue_MarkEnded(const int32_t* voiceIds, int32_t count);
// Library start and shutdown: the queue and the voice-id counter start afresh.
void AudioNoise_Reset();
// Where the voice-id counter goes on (tests of its wrap).
void AudioNoise_SetNextVoiceId(int32_t id);

struct AudioEmitter;
struct MixerBus;
// The active emitter with that index, or null; its index and bus.
AudioEmitter* AudioEmitter_Find(int32_t index);
int32_t AudioEmitter_Index(const AudioEmitter* emitter);
MixerBus* AudioEmitter_Bus(const AudioEmitter* emitter);
// Moves the emitter to the bus (out of every other bus's list); its voices'
// sources follow.
void AudioEmitter_SetBus(AudioEmitter* emitter, MixerBus* bus);
void AudioEmitter_Counts(int32_t* highestIndex, int32_t* tableSize, uint32_t* liveCount);
// The emitter's bus pointer alone (a destroyed bus hands its emitters to the main bus).
void AudioEmitter_NoteBus(AudioEmitter* emitter, MixerBus* bus);

// Play queues: a voice reserved for the queue (priority 10, streaming source
// keeping its finished buffers, not yet playing), its id or -1; the device
// source of a live voice that is not fading out; an immediate stop.
int32_t AudioNoise_ReserveQueueVoice(int32_t queueId, uint32_t* source);
bool AudioNoise_VoiceSource(int32_t voiceId, uint32_t* source);
void AudioNoise_StopVoiceImmediate(int32_t voiceId);
// Every voice of the asset, fading or not, stops at once.
void AudioNoise_StopAllOfAsset(int32_t asset);

// Sync groups: a voice configured for the asset at the highest priority and
// registered for its end, its source not started (-1 when none); whether a voice
// is still active (fading or not); its end marked as stopped; the voice marked
// inactive without touching its source.
int32_t AudioNoise_PrepareSyncVoice(int32_t asset, bool loop, uint32_t* source);
bool AudioNoise_VoiceActive(int32_t voiceId);
void AudioNoise_MarkEndStopped(int32_t voiceId);
void AudioNoise_Release(int32_t voiceId);
// A prepared voice that never started: its end registration goes with it.
void AudioNoise_Abandon(int32_t voiceId);
