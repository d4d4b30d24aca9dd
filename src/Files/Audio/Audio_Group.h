// The runner's side of audio groups: reading a group's file from the bundle,
// the pending list that hands it to the library, the per-frame step that posts
// "audiogroup_load" events and frees the data the library lets go of, and the
// guarded group wrappers (Audio_Interface.h's guard).
#pragma once
#include <cstdint>
#include <vector>

// False for group 0, an index past the groups, a group that is not unloaded
// ("audio_group_load() -> Group '%s' is %s\n") and a file that cannot be read
// ("Failed to load %s\n"); true once the load has started.
bool Audio_GroupLoad(int32_t index);
bool Audio_GroupUnload(int32_t index);
bool Audio_GroupIsLoaded(int32_t index);
double Audio_GroupGetLoadProgress(int32_t index);
const char* Audio_GroupGetName(int32_t index);
void Audio_GroupStopAll(int32_t index);
float Audio_GroupGetGain(int32_t index);
void Audio_GroupSetGain(int32_t index, int32_t timeMs, float gain);
std::vector<int32_t> Audio_GroupGetAssetIds(int32_t index);

// Once per frame after the library's tick: the pending group files go to the
// library, each finished load becomes one kind-72 event, released data is freed.
void Audio_TickGroups();
// The pending files and the released data are freed (shutdown, relaunch).
void Audio_FreeGroupData();
