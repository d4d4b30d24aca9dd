// Audio groups: group files read from the bundle, checked and handed to the
// library; the per-frame step and the group wrappers.
#include "Files/Audio/Audio_Group.h"

#include "Files/Audio/Audio_Interface.h"
#include "Files/IO/LoadSave.h"
#include "Platform/Console.h"
#include "Platform/MemoryManager.h"
#include "VXAL/src/Audio_Asset.h"
#include "VXAL/src/VXAL.h"

#include <cstring>
#include <new>
#include <string>

namespace
{
// A group file read and not yet handed to the library; newest first.
struct PendingGroupFile
{
    // Links run from the newest entry to the oldest.
    PendingGroupFile* next = nullptr;
    std::string filePath;
    int32_t status = 0; // 2: read
    // Owned by the entry until VXAL_GroupLoad accepts it. From then on the library holds the block
    // and gives it back through VXAL_GroupPopReleasedData.
    uint8_t* data = nullptr;
    int32_t length = 0;
    int32_t groupIndex = -1;
};
PendingGroupFile* s_pending = nullptr;

// Reads a little-endian value byte by byte, so p needs no alignment: the bytes 10 27 00 00 give
// 0x2710, which is 10000.
uint32_t U32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

// The whole layout is checked before the library sees a pointer into it: the
// chunk tag and size, the offset table and every entry against the file.
bool CheckGroupFile(const PendingGroupFile& f, uint32_t* count)
{
    const uint8_t* d = f.data;
    const uint32_t n = (uint32_t)f.length;
    // A file under 16 bytes gets zeros here, so the message below can print both values without a
    // read past the end.
    const uint32_t tag = n >= 16 ? U32(d + 8) : 0;
    const uint32_t size = n >= 16 ? U32(d + 12) : 0;
    if (n < 16 || memcmp(d + 8, "AUDO", 4) != 0 || size == 0)
    {
        g_ConsoleOutput.Output("Format error loading %s, id=%08x, size=%08x\n", f.filePath.c_str(), tag, size);
        return false;
    }
    // The bounds subtract from n instead of adding to a value from the file, since such a sum
    // could wrap. The n < 20 test must stand before U32(d + 16) and n - 20. A 28-byte file has
    // room for (28 - 20) / 4 = 2 offsets, so a count of 3 is refused.
    if (size > n - 16 || n < 20 || U32(d + 16) > (n - 20) / 4)
    {
        g_ConsoleOutput.Output("Format error loading %s: the chunk runs past the file\n", f.filePath.c_str());
        return false;
    }
    *count = U32(d + 16);
    for (uint32_t i = 0; i < *count; ++i)
    {
        // Offsets count from the start of the file, not of the chunk. Zero marks an entry without
        // data, which ProcessPending passes on as a null pointer.
        const uint32_t at = U32(d + 20 + 4 * i);
        if (at == 0) continue;
        // An entry begins with its own 4-byte length. In a 100-byte file an entry at 80 may claim
        // at most 100 - 80 - 4 = 16 bytes; the first test keeps that subtraction from wrapping.
        if (at > n - 4 || U32(d + at) > n - at - 4)
        {
            g_ConsoleOutput.Output("Format error loading %s: entry %u lies outside the file\n", f.filePath.c_str(),
                                   i);
            return false;
        }
    }
    return true;
}

void ProcessPending()
{
    // p points at the link leading to the current entry, so unlinking is one write, at the head or
    // further on. After it p stays put, because *p is already the next entry.
    for (PendingGroupFile** p = &s_pending; *p;)
    {
        PendingGroupFile* f = *p;
        if (f->status != 2)
        {
            p = &f->next;
            continue;
        }
        uint32_t count = 0;
        if (!CheckGroupFile(*f, &count))
            MemMgr_Free(f->data);
        else
        {
            // The pointers set here lead into f->data, so that block must outlive the library's
            // use of the group and cannot be freed after an accepted load.
            for (uint32_t i = 0; i < count; ++i)
            {
                const uint32_t at = U32(f->data + 20 + 4 * i);
                Audio_CheckResult(VXAL_AudioSetData(f->groupIndex, (int32_t)i, at ? f->data + at : nullptr));
            }
            // A refused load leaves the data with us.
            if (Audio_CheckResult(VXAL_GroupLoad(f->groupIndex, f->data)) != AudioResult_Ok) MemMgr_Free(f->data);
        }
        *p = f->next;
        // Only the entry goes; by now its data is either freed or held by the library.
        delete f;
    }
}
} // namespace

bool Audio_GroupLoad(int32_t index)
{
    if (!Audio_Guard("Audio_GroupLoad")) return false;
    int32_t count = 0;
    Audio_CheckResult(VXAL_GroupGetCount(&count));
    if (index == 0 || index < 0 || index >= count) return false;
    int32_t state = 0;
    if (Audio_CheckResult(VXAL_GroupGetState(index, &state)) != AudioResult_Ok) return false;
    if (state != 0)
    {
        const char* name = "";
        // Compared directly, so a failed name lookup adds no message of its own to the one below.
        if (VXAL_GroupGetName(index, &name) != AudioResult_Ok) name = "";
        const char* what = state == 1   ? "currently loading"
                           : state == 2 ? "already loaded"
                           : state == 3 ? "currently unloading"
                                        : "in an unknown state";
        g_ConsoleOutput.Output("audio_group_load() -> Group '%s' is %s\n", name, what);
        return false;
    }
    const char* file = "";
    Audio_CheckResult(VXAL_GroupGetFileName(index, &file));
    PendingGroupFile* f = new (std::nothrow) PendingGroupFile;
    if (!f) return false;
    f->groupIndex = index;
    f->filePath = file ? file : "";
    f->data = (uint8_t*)LoadSave_ReadBundleFile(f->filePath.c_str(), &f->length);
    if (!f->data)
    {
        g_ConsoleOutput.Output("Failed to load %s\n", f->filePath.c_str());
        delete f;
        return false;
    }
    // Must be set before ProcessPending runs, which passes over entries with any other status.
    f->status = 2;
    f->next = s_pending;
    s_pending = f;
    ProcessPending();
    return true;
}

void Audio_TickGroups()
{
    if (!Audio_Guard("Audio_TickGroups")) return;
    ProcessPending();
    int32_t group = -1;
    // The result skips Audio_CheckResult, as anything but Ok just ends the loop. Several loads
    // finished since the last frame get one event each.
    while (VXAL_GroupPopLoaded(&group) == AudioResult_Ok)
        Audio_PostGroupLoaded(group);
    const void* data = nullptr;
    while (VXAL_GroupPopReleasedData(&data) == AudioResult_Ok)
        MemMgr_Free((void*)data);
}

void Audio_FreeGroupData()
{
    // There is no Audio_Guard here: Audio_ResetForRestart calls this with the state at 0, where
    // the guard would return before anything was freed.
    while (PendingGroupFile* f = s_pending)
    {
        s_pending = f->next;
        MemMgr_Free(f->data);
        delete f;
    }
    const void* data = nullptr;
    while (VXAL_GroupPopReleasedData(&data) == AudioResult_Ok)
        MemMgr_Free((void*)data);
}

bool Audio_GroupUnload(int32_t index)
{
    if (!Audio_Guard("Audio_GroupUnload")) return false;
    return Audio_CheckResult(VXAL_GroupUnload(index)) == AudioResult_Ok;
}

bool Audio_GroupIsLoaded(int32_t index)
{
    if (!Audio_Guard("Audio_GroupIsLoaded")) return false;
    int32_t state = 0;
    // A failed query counts as not loaded, and so does a group still loading or unloading.
    return Audio_CheckResult(VXAL_GroupGetState(index, &state)) == AudioResult_Ok && state == 2;
}

// Filled in before main, so the library's sync groups take a sound only once its
// group is loaded as the game sees it, in every program that links the runner's audio.
static const bool s_groupLoadedQueryFilled = []
{
    g_AudioGroupLoadedQuery.isLoaded = Audio_GroupIsLoaded;
    return true;
}();

double Audio_GroupGetLoadProgress(int32_t index)
{
    if (!Audio_Guard("Audio_GroupGetLoadProgress")) return 0.0;
    double progress = 0.0;
    if (Audio_CheckResult(VXAL_GroupGetLoadProgress(index, &progress)) != AudioResult_Ok) return 0.0;
    return progress;
}

const char* Audio_GroupGetName(int32_t index)
{
    if (!Audio_Guard("Audio_GroupGetName")) return "<undefined>";
    const char* name = "<undefined>";
    if (Audio_CheckResult(VXAL_GroupGetName(index, &name)) != AudioResult_Ok) return "<undefined>";
    return name;
}

void Audio_GroupStopAll(int32_t index)
{
    if (Audio_Guard("Audio_GroupStopAll")) Audio_CheckResult(VXAL_GroupStopAll(index));
}

float Audio_GroupGetGain(int32_t index)
{
    if (!Audio_Guard("Audio_GroupGetGain")) return 0.0f;
    float gain = 0.0f;
    if (Audio_CheckResult(VXAL_GroupGetGain(index, &gain)) != AudioResult_Ok) return 0.0f;
    return gain;
}

void Audio_GroupSetGain(int32_t index, int32_t timeMs, float gain)
{
    if (Audio_Guard("Audio_GroupSetGain")) Audio_CheckResult(VXAL_GroupSetGain(index, timeMs, gain));
}

std::vector<int32_t> Audio_GroupGetAssetIds(int32_t index)
{
    std::vector<int32_t> out;
    if (!Audio_Guard("Audio_GroupGetAssetIds")) return out;
    int32_t count = 0;
    if (Audio_CheckResult(VXAL_GroupGetAssetCount(index, &count)) != AudioResult_Ok || count <= 0) return out;
    out.resize((size_t)count);
    // resize filled the list with zeros, which must not pass for asset ids when the fetch fails.
    if (Audio_CheckResult(VXAL_GroupGetAssetIds(index, out.data(), count)) != AudioResult_Ok) out.clear();
    return out;
}
