// Voices (one playing copy of a sound asset on one device source) and the
// end-of-playback queue, as the library's core drives them.
#pragma once
#include <cstdint>

// The tick's share: pushes effective gains, reaps voices whose source stopped,
// collects the ends reported since the last tick.
void AudioNoise_Tick();
// Every voice object goes (shutdown, a new voice count); the voices still
// registered for an end are reported as stopped.
void AudioNoise_DeleteAll();
// The mixing thread's report of sources that ran out by themselves.
void PlaybackEndQueue_MarkEnded(const int32_t* names, int32_t count);
// Library start and shutdown: the queue and the voice-id counter start afresh.
void AudioNoise_Reset();
// Where the voice-id counter goes on (tests of its wrap).
void AudioNoise_SetNextVoiceId(int32_t id);
