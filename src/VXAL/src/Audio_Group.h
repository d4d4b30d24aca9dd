// Audio groups inside the library: named sets of sound assets whose data is
// loaded and released together. Group 0 holds the archive's own sounds and is
// always loaded; every other group's sounds come from its group file, which the
// runner reads and hands over (VXAL_GroupLoad). A load prepares the group's
// assets on a thread of its own (without threads, in threading mode 0, a slice
// of them each tick), its progress the share of them prepared; the tick after
// the last then marks it Loaded and queues its index for the runner
// (VXAL_GroupPopLoaded). An unload stops the group's voices
// and completes on the first tick after the last of them has ended: the
// members' device buffers go and the group's data is queued for the runner to
// free (VXAL_GroupPopReleasedData).
//
// Everything but the load task runs on the main thread; the task only prepares
// its group's assets and then sets its done flag (release order), which the
// tick reads with acquire order.
#pragma once
#include <cstdint>

enum AudioGroupState : int32_t
{
    AudioGroup_Unloaded = 0,
    AudioGroup_Loading = 1,
    AudioGroup_Loaded = 2,
    AudioGroup_Unloading = 3,
};

struct AudioAsset;

// Group 0 always counts as loaded; others when their state is Loaded.
bool AudioGroup_IsLoaded(int32_t group);
// The group's gain (1 for no such group).
float AudioGroup_Gain(int32_t group);
// A new asset joins its group when the group exists (prepared at once when the
// group is loading or loaded).
void AudioGroup_AdoptAsset(int32_t assetIndex, AudioAsset* asset);
// The tick's group step.
void AudioGroup_TickAll();
// Joins every load thread (library shutdown: the device goes next).
void AudioGroup_JoinLoads();
// Every group goes; their data pointers are queued as released.
void AudioGroup_Clear();
