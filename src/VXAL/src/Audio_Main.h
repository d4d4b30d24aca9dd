// What the library's core shares with its device layer: the tick time stamps,
// the end-of-playback hand-over and the mix clock's count.
#pragma once
#include <cstdint>

// Steady-clock nanoseconds of the first and the latest tick (0 before the first).
int64_t VXAL_FirstTickTime();
int64_t VXAL_LatestTickTime();
// The device hands over the names of sources that stopped since its last block,
// each with the voice it played for (its tag).
void VXAL_MarkSourcesEnded(const int32_t* names, const int32_t* tags, int32_t count);
// Takes the names handed over so far (oldest first, the latest 1024 kept), at
// most capacity; the end-of-playback queue gets them as they come.
int32_t VXAL_TakeEndedSources(int32_t* out, int32_t capacity);
// A block of the device that drives the mix clock was mixed.
void VXAL_NoteBlockMixed(uint32_t frames);
// While debug mode is on, the tap keeps the device mixer's latest finished
// block (floats); whether the tap is on.
void VXAL_DebugTapFloats(const float* block, uint32_t frames, int32_t channels);
bool VXAL_DebugMode();
// Frames mixed by that device since VXAL_Init.
uint64_t VXAL_MixedFrames();
// The library's source array (one device source per voice slot) and the
// current falloff model, for the voices.
const uint32_t* VXAL_SourceArray(int32_t* count);
int32_t VXAL_CurrentFalloffModel();
// The device VXAL_Init opened (null before and after).
struct ALCdevice_struct* VXAL_OutputDevice();
// The mask new voices take when no request names one.
int32_t VXAL_GlobalListenerMask();
// Appends to the pending queue events (main thread only).
struct QueueEvent;
void VXAL_PushQueueEvent(const QueueEvent& event);
// Buffer sounds and play queues: releases the blocks the sources finished.
void AudioQueue_Tick();
// Sync groups: the tick's update of every group; every group destroyed.
void AudioSyncGroup_Tick();
void AudioSyncGroup_Reset();
// Every open input closed (shutdown).
void AudioInput_Reset();
