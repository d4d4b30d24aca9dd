// Buffer sounds and play queues (see the header).
#include "Files/Audio/Audio_ScriptSound.h"

#include "Files/Audio/Audio_Interface.h"
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/IO/Async_Event.h"
#include "Platform/Console.h"
#include "VXAL/src/Audio_Asset.h"
#include "VXAL/src/VXAL.h"

#include <vector>

namespace
{
// Carries script requests for buffer sounds, play queues, sync groups and recording to the VXAL
// library. Each entry point first asks Audio_Guard, then checks script arguments where there are
// some to check, then makes the library call and passes its result to Audio_CheckResult. Answers
// come back through locals preset to a failure value, so a refused call needs no separate path. A
// buffer gains a user only once the library has accepted it, and that user is dropped when the
// sound is freed. Recording runs the other way: Audio_TickInputs polls the open inputs and posts
// what they captured.
constexpr int32_t kBufferU8 = 1, kBufferS16 = 4, kBufferGrow = 1;

// The buffer checks every request starts with; the buffer or null after the
// message.
IBuffer* CheckedBuffer(const char* prefix, int32_t index)
{
    // The index comes straight from a script, so a buffer that does not exist is an expected case
    // and is reported under the script function's name in prefix.
    IBuffer* b = Buffer_Get(index);
    if (!b)
    {
        Audio_ReportError("%s: invalid buffer id: %d\n", prefix, index);
        return nullptr;
    }
    // kBufferGrow is compared with Kind() and the other two constants with a sample format, so
    // sharing the value 1 with kBufferU8 is no clash.
    if (b->Kind() == kBufferGrow)
    {
        Audio_ReportError("%s: unsupported buffer type (buffer_grow)\n", prefix);
        return nullptr;
    }
    // A buffer with storage but nothing written has a used size of 0 and counts as empty. The
    // Data() test lets callers hand the pointer on without checking it again.
    if (b->UsedSize() == 0 || !b->Data())
    {
        Audio_ReportError("%s: buffer with index %d is empty\n", prefix, index);
        return nullptr;
    }
    return b;
}

// Both ends are included: 8000 and 48000 pass, 7999 and 48001 do not.
bool RateOk(int32_t rate)
{
    return rate >= 8000 && rate <= 48000;
}

// The data must lie inside the used part (64-bit sums: no wrap past int32).
bool Covers(const IBuffer* b, int32_t offset, int32_t length)
{
    // With offset 2147483647 and length 1 a 32-bit sum would wrap to a negative number and pass;
    // here it is 2147483648 and is compared as such. The signs of offset and length are not looked
    // at, so callers test those themselves. The second half refuses a used size larger than the
    // storage behind it.
    return (int64_t)offset + (int64_t)length <= (int64_t)b->UsedSize() &&
           (int64_t)b->UsedSize() <= (int64_t)b->Size();
}

// Undoes the Buffer_AddUser call made when the buffer sound was created; it must run once per
// freed sound, or the count no longer matches the sounds using the buffer.
void Release(int32_t index)
{
    Buffer_DropUser(index);
}
} // namespace

// Runs the checks in a fixed order and stops at the first failure, so a request with several bad
// arguments reports just one of them. The answer is the library's id, or -1.
int32_t Audio_BufferSoundCreate(int32_t buffer, int32_t format, int32_t sampleRate, int32_t offset,
                                int32_t length, int32_t channels)
{
    if (!Audio_Guard("Audio_BufferSoundCreate")) return -1;
    const char* prefix = "audio_create_buffer_sound";
    IBuffer* b = CheckedBuffer(prefix, buffer);
    if (!b) return -1;
    if (format != kBufferU8 && format != kBufferS16)
    {
        Audio_ReportError("%s: unsupported format (use buffer_u8 or buffer_s16)\n", prefix);
        return -1;
    }
    if (!RateOk(sampleRate))
    {
        Audio_ReportError("%s: unsupported sample rate (use a value between 8kHz and 48kHz)\n", prefix);
        return -1;
    }
    if (offset < 0)
    {
        Audio_ReportError("%s: offset cannot be a negative value\n", prefix);
        return -1;
    }
    if (!Covers(b, offset, length))
    {
        Audio_ReportError("%s: not enough data in buffer to create sound with offset %d length %d\n", prefix, offset,
                          length);
        return -1;
    }
    if (channels < 0 || channels > 2)
    {
        Audio_ReportError("%s: channels should be audio_mono, audio_stereo, or audio_3d\n", prefix);
        return -1;
    }
    // Covers lets a negative length through: offset 100 with length -40 sums to 60. This test is
    // what keeps such a length, and zero, from the library.
    if (length <= 0)
    {
        Audio_ReportError("%s: length must be greater than zero\n", prefix);
        return -1;
    }
    int32_t id = -1;
    // The library gets the buffer's own memory together with its index, which VXAL_BufferSoundFree
    // later hands back. The script format is translated on the way: buffer_u8 becomes 1 and
    // buffer_s16 becomes 2.
    Audio_CheckResult(VXAL_BufferSoundCreate(b->Data(), buffer, format == kBufferU8 ? 1 : 2, sampleRate, offset,
                                             length, channels, &id));
    // The user is added only after this test, so a refused sound leaves no count behind that
    // nobody would drop.
    if (id == -1) return -1;
    Buffer_AddUser(buffer);
    return id;
}

bool Audio_BufferSoundFree(int32_t id)
{
    if (!Audio_Guard("Audio_BufferSoundFree")) return false;
    int32_t buffer = -1;
    // The library names the buffer the sound was made from. If it names none, buffer is still -1
    // and no user is dropped.
    Audio_CheckResult(VXAL_BufferSoundFree(id, &buffer));
    if (buffer == -1) return false;
    Release(buffer);
    return true;
}

// Fixes format, rate and channels for the whole queue; no buffer is involved yet, so no user count
// changes here.
int32_t Audio_QueueCreate(int32_t format, int32_t sampleRate, int32_t channels, bool events)
{
    if (!Audio_Guard("Audio_QueueCreate")) return -1;
    const char* prefix = "audio_create_play_queue";
    if (channels < 0 || channels > 2)
    {
        Audio_ReportError("%s: channels should be audio_mono, audio_stereo, or audio_3d\n", prefix);
        return -1;
    }
    if (!RateOk(sampleRate))
    {
        Audio_ReportError("%s: unsupported sample rate (use a value between 8kHz and 48kHz)\n", prefix);
        return -1;
    }
    if (format != kBufferU8 && format != kBufferS16)
    {
        Audio_ReportError("%s: unsupported format (use buffer_u8 or buffer_s16)\n", prefix);
        return -1;
    }
    int32_t id = -1;
    Audio_CheckResult(VXAL_QueueCreate(format == kBufferU8 ? 1 : 2, sampleRate, channels, events, &id));
    return id;
}

// Queues one block of a buffer. Format, rate and channels were settled by Audio_QueueCreate, so
// only the buffer and the range are checked; the queue index itself is left to the library to
// judge.
int32_t Audio_QueueBuffer(int32_t queue, int32_t buffer, int32_t offset, int32_t length)
{
    if (!Audio_Guard("Audio_QueueBuffer")) return -1;
    const char* prefix = "audio_queue_sound";
    IBuffer* b = CheckedBuffer(prefix, buffer);
    if (!b) return -1;
    if (offset < 0)
    {
        Audio_ReportError("%s: offset cannot be a negative value\n", prefix);
        return -1;
    }
    if (!Covers(b, offset, length))
    {
        Audio_ReportError("%s: not enough data in buffer to queue sound with offset %d and length %d\n", prefix,
                          offset, length);
        return -1;
    }
    // As with buffer sounds, this catches the negative lengths that Covers accepts.
    if (length <= 0)
    {
        Audio_ReportError("%s: length must be greater than zero\n", prefix);
        return -1;
    }
    int32_t id = -1;
    Audio_CheckResult(VXAL_QueueBuffer(queue, b->Data(), buffer, offset, length, &id));
    if (id == -1) return -1;
    // Called once per accepted block, so a buffer queued twice has two users and needs two drops.
    Buffer_AddUser(buffer);
    return id;
}

bool Audio_QueueFree(int32_t queue)
{
    if (!Audio_Guard("Audio_QueueFree")) return false;
    // The result is kept because a refused free must return before any queue events are generated.
    const AudioResult r = VXAL_QueueFree(queue);
    Audio_CheckResult(r);
    if (r != AudioResult_Ok) return false;
    // The released blocks' events and user counts settle before the call returns.
    Audio_GenerateQueueEvents();
    return true;
}

int32_t Audio_SyncGroupCreate(bool loop)
{
    if (!Audio_Guard("Audio_SyncGroupCreate")) return -1;
    int32_t index = -1;
    Audio_CheckResult(VXAL_SyncGroupCreate(loop, &index));
    return index;
}

int32_t Audio_SyncGroupAddSound(int32_t group, int32_t asset)
{
    if (!Audio_Guard("Audio_SyncGroupAddSound")) return -1;
    int32_t track = -1;
    Audio_CheckResult(VXAL_SyncGroupAddSound(group, asset, &track));
    return track;
}

// The stringised name gives Audio_Guard the same text the hand-written functions pass. A library
// failure goes to Audio_CheckResult only; the caller gets no answer.
#define SYNC_VOID(NAME, CALL)                                                                                  \
    void NAME(int32_t group)                                                                                   \
    {                                                                                                          \
        if (Audio_Guard(#NAME)) Audio_CheckResult(CALL(group));                                                \
    }
SYNC_VOID(Audio_SyncGroupFree, VXAL_SyncGroupFree)
SYNC_VOID(Audio_SyncGroupPlay, VXAL_SyncGroupPlay)
SYNC_VOID(Audio_SyncGroupStop, VXAL_SyncGroupStop)
SYNC_VOID(Audio_SyncGroupPause, VXAL_SyncGroupPause)
SYNC_VOID(Audio_SyncGroupResume, VXAL_SyncGroupResume)
#undef SYNC_VOID

float Audio_SyncGroupGetPlaybackPosition(int32_t group)
{
    // Zero is also the position of a group at its start, so a caller cannot tell the two apart
    // from the number alone.
    if (!Audio_Guard("Audio_SyncGroupGetPlaybackPosition")) return 0.0f;
    float seconds = 0.0f;
    Audio_CheckResult(VXAL_SyncGroupGetPlaybackPosition(group, &seconds));
    return seconds;
}

bool Audio_SyncGroupIsPlaying(int32_t group)
{
    if (!Audio_Guard("Audio_SyncGroupIsPlaying")) return false;
    bool out = false;
    Audio_CheckResult(VXAL_SyncGroupIsPlaying(group, &out));
    return out;
}

bool Audio_SyncGroupIsPaused(int32_t group)
{
    if (!Audio_Guard("Audio_SyncGroupIsPaused")) return false;
    bool out = false;
    Audio_CheckResult(VXAL_SyncGroupIsPaused(group, &out));
    return out;
}

int32_t Audio_InputGetCount()
{
    if (!Audio_Guard("Audio_InputGetCount")) return 0;
    int32_t count = 0;
    Audio_CheckResult(VXAL_InputGetCount(&count));
    return count;
}

int32_t Audio_InputGetInfo(int32_t device)
{
    if (!Audio_Guard("Audio_InputGetInfo")) return -1;
    const char* name = nullptr;
    if (Audio_CheckResult(VXAL_InputGetName(device, &name)) != AudioResult_Ok || !name) return -1;
    // Each entry is a key, a number and a text, with the text null for numeric entries. The
    // leading 5 counts the entries and has to follow when one is added. Only the index and the
    // name depend on the device.
    return AsyncMap_Create(5, "index", (double)device, nullptr, "name", 0.0, name, "data_format", 4.0, nullptr,
                           "sample_rate", 16000.0, nullptr, "channels", 0.0, nullptr);
}

int32_t Audio_InputStart(int32_t device)
{
    if (!Audio_Guard("Audio_InputStart")) return -1;
    int32_t handle = -1;
    Audio_CheckResult(VXAL_InputStart(device, &handle));
    return handle;
}

int32_t Audio_InputStop(int32_t handle)
{
    if (!Audio_Guard("Audio_InputStop")) return -1;
    return Audio_CheckResult(VXAL_InputStop(handle)) == AudioResult_Ok ? 0 : -1;
}

void Audio_InputPause()
{
    if (Audio_Guard("Audio_InputPause")) Audio_CheckResult(VXAL_InputPause());
}

void Audio_InputResume()
{
    if (Audio_Guard("Audio_InputResume")) Audio_CheckResult(VXAL_InputResume());
}

// For each open input: ask how many bytes wait, make a buffer of that size, read into it and post
// it. Inputs with nothing waiting are skipped, but a failed read ends the pass, leaving later
// inputs for the next call.
void Audio_TickInputs()
{
    if (!Audio_Guard("Audio_TickInputs")) return;
    int32_t count = 0;
    if (Audio_CheckResult(VXAL_InputGetOpenCount(&count)) != AudioResult_Ok || count <= 0) return;
    // The live records themselves: handles are reused and records removed, so
    // 0 to count - 1 would miss a live input and poll a stopped one.
    std::vector<int32_t> handles((size_t)count);
    // The number of handles actually written bounds the loop, not the count asked for earlier.
    int32_t n = 0;
    if (Audio_CheckResult(VXAL_InputGetHandles(handles.data(), count, &n)) != AudioResult_Ok) return;
    for (int32_t k = 0; k < n; ++k)
    {
        const int32_t h = handles[(size_t)k];
        int32_t length = 0;
        const AudioResult r = VXAL_InputGetAvailable(h, &length);
        if (r != AudioResult_Ok)
        {
            // A paused input has nothing to give; only a real failure is news.
            if (r != AudioResult_InvalidIndex) Audio_CheckResult(r);
            continue;
        }
        // Without this an idle input would cost a buffer and an empty event on every call.
        if (length < 1) continue;
        // Each input gets a fresh buffer per call. On success it goes out with the event, on
        // failure it is freed below.
        const int32_t buffer = Buffer_Create(length, 3, 0);
        IBuffer* b = Buffer_Get(buffer);
        // A missing buffer is folded into the failure result, so both cases share one clean-up
        // path and the library is never given a null destination.
        const AudioResult read = b && b->Data() ? VXAL_InputRead(h, b->Data(), length) : AudioResult_Failed;
        if (read != AudioResult_Ok)
        {
            Audio_CheckResult(read);
            g_ConsoleOutput.Output("Error: Failed to fetch data for audio input handle %d\n", h);
            Buffer_Free(buffer);
            return;
        }
        // The library wrote into the storage directly, so the used size has to be set by hand, and
        // before the event is posted. It is capped at the buffer's real size; length is at least 1
        // here, so the cast cannot turn a negative number into a huge one.
        b->m_UsedSize = (uint32_t)length < b->Size() ? (uint32_t)length : b->Size();
        Audio_PostInputData(buffer, h, length);
    }
}
