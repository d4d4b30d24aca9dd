// Audio groups: the group manager, loads on their own threads, deferred
// unloads, and the library's group calls.
#include "VXAL/src/Audio_Group.h"

#include "VXAL/src/Audio_Asset.h"
#include "VXAL/src/Audio_Engine.h"
#include "VXAL/src/Audio_Hooks.h"
#include "VXAL/src/Audio_Noise.h"
#include "VXAL/src/VXAL.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Indexed by the group state, so the order must match the state values.
const char* const kStateNames[] = {"Unloaded", "Loading...", "Loaded", "Unloading..."};

// During a load on its own thread, loading and prepared belong to that thread; the ticking side
// looks only at the atomics until loadDone is set.
struct AudioGroup
{
    int32_t state = AudioGroup_Unloaded;
    int32_t index = 0;
    int32_t counter = 0;
    std::atomic<int32_t> progress{0}; // percent of the members prepared
    bool loadStarted = false;
    std::atomic<bool> loadDone{false};
    // The load's members and how many are prepared; a load without a thread of
    // its own (threading mode 0) prepares them a slice a tick.
    std::vector<int32_t> loading;
    // Index of the next entry of loading to prepare; the load is complete when it equals the size
    // of the list.
    size_t prepared = 0;
    bool stepped = false;
    // The caller's pointer from VXAL_GroupLoad. It is not freed here but handed back through the
    // released queue.
    const void* data = nullptr;
    std::string name, fileName;
    VXALThread loadThread;
    std::vector<int32_t> assets; // sound indices, in the order they joined
    GainFader gain{1.0f};
};

// loaded holds groups whose load a tick has completed, released the data pointers no longer
// needed. Both wait, oldest first, for the caller to pop them.
struct AudioGroupManager
{
    std::map<int32_t, std::unique_ptr<AudioGroup>> groups;
    // The next group's index and also the group count, as single groups are not removed.
    int32_t nextIndex = 0;
    std::deque<int32_t> loaded;
    std::deque<const void*> released;
};
AudioGroupManager& M()
{
    static AudioGroupManager m;
    return m;
}

AudioGroup* Find(int32_t index)
{
    auto it = M().groups.find(index);
    return it == M().groups.end() ? nullptr : it->second.get();
}

void SetState(AudioGroup& g, int32_t state)
{
    g.state = state;
    VXAL_Log(AudioLog_Debug, "Audio group %d -> %s\n", g.index, kStateNames[state]);
}

// The data a tick's slice of a stepped load prepares: at least one member, and
// more while they come to less than this.
constexpr size_t kSliceBytes = 256 * 1024;

// Prepares the load's next member; whether any was left. The progress is the
// share of the members prepared.
bool PrepareNext(AudioGroup& g, size_t* bytes)
{
    // Also keeps the division below from meeting an empty list.
    if (g.prepared >= g.loading.size()) return false;
    // A member that has vanished since the list was built is skipped but still counted, so the
    // load can finish.
    if (AudioAsset* a = Audio_GetAsset(g.loading[g.prepared]))
    {
        if (a->audioData)
        {
            // The first four bytes at audioData are taken as the sound's size; memcpy reads them
            // at any alignment.
            uint32_t size = 0;
            memcpy(&size, a->audioData, 4);
            *bytes += size;
        }
        Audio_Prepare(a);
    }
    ++g.prepared;
    // Integer percent rounded down: with three members it goes 33, 66, 100.
    g.progress.store((int32_t)(g.prepared * 100 / g.loading.size()), std::memory_order_relaxed);
    // The release store pairs with the acquire load in AudioGroup_TickAll, so a tick that sees the
    // flag also sees the prepared members.
    if (g.prepared == g.loading.size()) g.loadDone.store(true, std::memory_order_release);
    return true;
}

int LoadTask(void* argument)
{
    AudioGroup* g = (AudioGroup*)argument;
    size_t bytes = 0;
    while (PrepareNext(*g, &bytes))
    {
    }
    // Covers an empty list, for which PrepareNext returns before it could set the flag.
    g->loadDone.store(true, std::memory_order_release);
    return 0;
}

// A stepped load's slice for this tick.
void StepLoad(AudioGroup& g)
{
    // The size is tested after a member is prepared, so one larger than the slice still gets
    // through. With members of 100 KiB a tick prepares three: 200 KiB is under the limit, 300 KiB
    // is not.
    size_t bytes = 0;
    while (PrepareNext(g, &bytes) && bytes < kSliceBytes)
    {
    }
}

// The members' device buffers go; their data pointed into the group's file.
void ReleaseData(AudioGroup& g)
{
    // The members lose their device buffers and their pointers before the data is queued, so they
    // no longer refer to it when the caller takes it back.
    for (int32_t i : g.assets)
        if (AudioAsset* a = Audio_GetAsset(i))
        {
            Audio_FreeALBuffer(a);
            a->audioData = nullptr;
            a->data = nullptr;
            a->dataSize = 0;
        }
    if (g.data) M().released.push_back(g.data);
    g.data = nullptr;
}

AudioResult NoGroup()
{
    return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio group\n");
}
} // namespace

AudioGroupLoadedQuery g_AudioGroupLoadedQuery;

bool AudioGroup_IsLoaded(int32_t group)
{
    // Group 0 counts as loaded even before it has been created.
    if (group == 0) return true;
    const AudioGroup* g = Find(group);
    return g && g->state == AudioGroup_Loaded;
}

// An unknown group answers 1, which leaves a gain multiplied by it unchanged.
float AudioGroup_Gain(int32_t group)
{
    const AudioGroup* g = Find(group);
    return g ? g->gain.current : 1.0f;
}

float Audio_GroupGain(int32_t group)
{
    return AudioGroup_Gain(group);
}

// A sound that joins during or after a load is prepared here, because the load's list was fixed
// when it began. One that joins an unloaded group is only recorded and waits for the next load. If
// the group does not exist yet, VXAL_GroupCreate picks the sound up from the table.
void AudioGroup_AdoptAsset(int32_t assetIndex, AudioAsset* asset)
{
    AudioGroup* g = asset ? Find(asset->groupId) : nullptr;
    if (!g) return;
    if (g->state == AudioGroup_Loading || g->state == AudioGroup_Loaded) Audio_Prepare(asset);
    g->assets.push_back(assetIndex);
}

// Moves each group by at most one step per tick. A stepped load that prepares its last member in
// this tick is therefore reported as loaded in the next one.
void AudioGroup_TickAll()
{
    for (auto& [index, g] : M().groups)
    {
        if (index == 0) continue;
        if (g->state == AudioGroup_Loading && g->loadDone.load(std::memory_order_acquire))
        {
            SetState(*g, AudioGroup_Loaded);
            // The task has set loadDone by now, so the join has at most its return to wait for.
            g->loadThread.Join();
            M().loaded.push_back(index);
        }
        else if (g->state == AudioGroup_Loading && g->stepped)
            StepLoad(*g);
        else if (g->state == AudioGroup_Unloading && !AudioNoise_GroupHasVoices(index))
        {
            // Reached only when the group has no voices left, as releasing the data earlier would
            // take it from under a playing one.
            ReleaseData(*g);
            SetState(*g, AudioGroup_Unloaded);
        }
    }
}

// Waits for the threads but changes no state; the next tick still turns the finished loads into
// loaded groups.
void AudioGroup_JoinLoads()
{
    for (auto& [index, g] : M().groups)
        g->loadThread.Join();
}

void AudioGroup_Clear()
{
    AudioGroupManager& m = M();
    for (auto& [index, g] : m.groups)
    {
        // The thread works on a raw pointer to the group, so it must end before the map destroys
        // the group.
        g->loadThread.Join();
        if (g->data) m.released.push_back(g->data);
    }
    m.groups.clear();
    m.nextIndex = 0;
    // The released queue is kept on purpose of ownership: the caller can still pop the data of the
    // cleared groups.
    m.loaded.clear();
}

// =============================================================================
// library calls
// =============================================================================

AudioResult VXAL_GroupCreate(const char* name, const char* fileName, int32_t* index)
{
    if (!index) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    AudioGroupManager& m = M();
    // Indices run 0, 1, 2 in the order of creation, and the counter moves on only once the group
    // is in the map.
    const int32_t i = m.nextIndex;
    if (m.groups.count(i)) return VXAL_SetError(AudioResult_Failed, "Failed to create audio group\n");
    auto g = std::make_unique<AudioGroup>();
    g->index = i;
    g->name = name ? name : "";
    g->fileName = fileName ? fileName : "";
    // Group 0 is the archive's own: its sounds are prepared by VXAL_Init.
    if (i == 0) g->state = AudioGroup_Loaded;
    // The assets read before their group adopt it now.
    for (int32_t a = 0; a < Audio_SoundTableSize(); ++a)
    {
        const AudioAsset* asset = Audio_GetAsset(a);
        if (asset && asset->groupId == i) g->assets.push_back(a);
    }
    m.groups.emplace(i, std::move(g));
    ++m.nextIndex;
    *index = i;
    return AudioResult_Ok;
}

AudioResult VXAL_GroupLoad(int32_t index, const void* data)
{
    AudioGroup* g = Find(index);
    // Only an unloaded group with at least one member can load, so a second call during a load, or
    // while an unload still waits for its voices, is refused.
    if (!g || g->assets.empty() || g->state != AudioGroup_Unloaded || index == 0)
        return VXAL_SetError(AudioResult_InvalidOperation, "Failed to load audio group\n");
    SetState(*g, AudioGroup_Loading);
    g->data = data;
    g->counter = 0;
    g->progress.store(0);
    g->loadDone.store(false);
    // Collects the thread of an earlier load before the object is used again.
    g->loadThread.Join();
    // The load gets a list of its own, because AudioGroup_AdoptAsset may grow the group's assets
    // while the thread runs.
    g->loading.clear();
    for (int32_t a = 0; a < Audio_SoundTableSize(); ++a)
        if (const AudioAsset* asset = Audio_GetAsset(a); asset && asset->groupId == index) g->loading.push_back(a);
    g->prepared = 0;
    g->loadStarted = true;
    // Without threads of its own (the deterministic mode of the fake clock) the
    // library prepares the group a slice each tick, so a game sees its progress
    // frame by frame and the same frames every run.
    g->stepped = AudioEngine_GetDecodingConfig().threadingMode == 0;
    // Nothing is prepared yet; the first slice comes with the next tick.
    if (g->stepped) return AudioResult_Ok;
    g->loadThread.Start(&LoadTask, g);
    // A thread hook that made no thread: the load runs here, still reported by
    // the next tick like any other.
    if (!g->loadThread.Running()) LoadTask(g);
    return AudioResult_Ok;
}

// Only starts the unload: the voices are told to stop, and AudioGroup_TickAll releases the data
// once they are gone. Until then the state is Unloading.
AudioResult VXAL_GroupUnload(int32_t index)
{
    AudioGroup* g = Find(index);
    if (index == 0 || !g || g->state != AudioGroup_Loaded)
        return VXAL_SetError(AudioResult_InvalidOperation, "Failed to unload audio group\n");
    SetState(*g, AudioGroup_Unloading);
    AudioNoise_StopGroup(index);
    return AudioResult_Ok;
}

AudioResult VXAL_GroupGetState(int32_t index, int32_t* state)
{
    if (!state) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    const AudioGroup* g = Find(index);
    if (!g) return NoGroup();
    *state = g->state;
    return AudioResult_Ok;
}

AudioResult VXAL_GroupGetLoadProgress(int32_t index, double* progress)
{
    if (!progress) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    const AudioGroup* g = Find(index);
    // An unknown index is no error and gives 0. A load can show 100 while its state is still
    // Loading, until a tick has seen it finish.
    if (index == 0 || (g && g->state == AudioGroup_Loaded))
        *progress = 100.0;
    else if (g && g->state == AudioGroup_Loading)
        *progress = (double)g->progress.load();
    else
        *progress = 0.0;
    return AudioResult_Ok;
}

// The pointer refers to the group's own string and is valid until AudioGroup_Clear. An unknown
// index still returns Ok, with a placeholder name.
AudioResult VXAL_GroupGetName(int32_t index, const char** name)
{
    if (!name) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    const AudioGroup* g = Find(index);
    *name = g ? g->name.c_str() : "<undefined>";
    return AudioResult_Ok;
}

AudioResult VXAL_GroupGetFileName(int32_t index, const char** name)
{
    if (!name) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    const AudioGroup* g = Find(index);
    *name = g ? g->fileName.c_str() : "<undefined>";
    return AudioResult_Ok;
}

AudioResult VXAL_GroupGetCount(int32_t* count)
{
    if (!count) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    *count = M().nextIndex;
    return AudioResult_Ok;
}

AudioResult VXAL_GroupGetGain(int32_t index, float* gain)
{
    if (!gain) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    const AudioGroup* g = Find(index);
    if (!g) return NoGroup();
    *gain = g->gain.current;
    return AudioResult_Ok;
}

AudioResult VXAL_GroupSetGain(int32_t index, int32_t timeMs, float gain)
{
    AudioGroup* g = Find(index);
    if (!g) return NoGroup();
    if (!VXAL_Finite(gain)) return VXAL_NotFinite();
    // A negative time or gain counts as 0; a gain above 1 is passed on as it is.
    g->gain.Start(std::max(timeMs, 0), std::max(gain, 0.0f));
    return AudioResult_Ok;
}

AudioResult VXAL_GroupGetAssetCount(int32_t index, int32_t* count)
{
    if (!count) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    const AudioGroup* g = Find(index);
    if (!g) return NoGroup();
    *count = (int32_t)g->assets.size();
    return AudioResult_Ok;
}

AudioResult VXAL_GroupGetAssetIds(int32_t index, int32_t* ids, int32_t capacity)
{
    if (!ids) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    const AudioGroup* g = Find(index);
    if (!g) return NoGroup();
    // Sorting a copy leaves the group's own list in joining order. At most capacity ids are
    // written, so a caller sizes the array with VXAL_GroupGetAssetCount.
    std::vector<int32_t> sorted = g->assets;
    std::sort(sorted.begin(), sorted.end());
    for (int32_t i = 0; i < (int32_t)sorted.size() && i < capacity; ++i)
        ids[i] = sorted[(size_t)i];
    return AudioResult_Ok;
}

// The index is not checked, and the group's state and data stay as they are, unlike with an
// unload.
AudioResult VXAL_GroupStopAll(int32_t index)
{
    AudioNoise_StopGroup(index);
    return AudioResult_Ok;
}

// Hands out one finished load per call, so callers repeat it until NothingPending, which leaves
// *index untouched.
AudioResult VXAL_GroupPopLoaded(int32_t* index)
{
    if (!index) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    if (M().loaded.empty()) return AudioResult_NothingPending;
    *index = M().loaded.front();
    M().loaded.pop_front();
    return AudioResult_Ok;
}

// Gives back pointers once passed to VXAL_GroupLoad, oldest first. By then the group's members
// have dropped theirs after an unload.
AudioResult VXAL_GroupPopReleasedData(const void** data)
{
    if (!data) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    if (M().released.empty()) return AudioResult_NothingPending;
    *data = M().released.front();
    M().released.pop_front();
    return AudioResult_Ok;
}
