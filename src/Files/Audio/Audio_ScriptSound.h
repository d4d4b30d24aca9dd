// The runner's side of buffer sounds, play queues, sync groups and recording: the script buffer checks
// before the library sees an offset or a length, and the buffers' user counts
// that keep a block alive (and in place) while the library reads it.
#pragma once
#include <cstdint>

// format: buffer_u8 (1) or buffer_s16 (4); channels 0 mono, 1 stereo, 2 3-D.
int32_t Audio_BufferSoundCreate(int32_t buffer, int32_t format, int32_t sampleRate, int32_t offset,
                                int32_t length, int32_t channels);
bool Audio_BufferSoundFree(int32_t id);
int32_t Audio_QueueCreate(int32_t format, int32_t sampleRate, int32_t channels, bool events);
int32_t Audio_QueueBuffer(int32_t queue, int32_t buffer, int32_t offset, int32_t length);
bool Audio_QueueFree(int32_t queue);

// Sync groups: plain indices into the library's table.
int32_t Audio_SyncGroupCreate(bool loop);
void Audio_SyncGroupFree(int32_t group);
int32_t Audio_SyncGroupAddSound(int32_t group, int32_t asset);
void Audio_SyncGroupPlay(int32_t group);
void Audio_SyncGroupStop(int32_t group);
void Audio_SyncGroupPause(int32_t group);
void Audio_SyncGroupResume(int32_t group);
float Audio_SyncGroupGetPlaybackPosition(int32_t group);
bool Audio_SyncGroupIsPlaying(int32_t group);
bool Audio_SyncGroupIsPaused(int32_t group);

// Recording: capture devices by index, inputs by handle. Info: a new ds_map
// ("index", "name", "data_format" 4, "sample_rate" 16000, "channels" 0), -1
// for no such device. Stop answers 0, or -1 when the library refused.
int32_t Audio_InputGetCount();
int32_t Audio_InputGetInfo(int32_t device);
int32_t Audio_InputStart(int32_t device);
int32_t Audio_InputStop(int32_t handle);
void Audio_InputPause();
void Audio_InputResume();
// Once per frame: the bytes each open input captured since, as a kind-73 event
// with a new buffer_fast buffer attached.
void Audio_TickInputs();
