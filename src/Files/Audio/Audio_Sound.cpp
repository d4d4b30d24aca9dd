// Sound assets from the archive and the guarded wrappers over them.
//
// Index of this file:
//   [SECTION] chunk readers
//   [SECTION] playing
//   [SECTION] wrappers
#include "Files/Audio/Audio_Sound.h"

#include "Files/Audio/Audio_Interface.h"
#include "Files/Audio/Audio_Video.h"
#include "Files/Code/Code_Main.h"
#include "Files/Code/Code_Object.h"
#include "Files/Code/Code_Text.h"
#include "Files/IO/Async_Event.h"
#include "Files/IO/LoadSave.h"
#include "VXAL/src/Audio_Asset.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

// =============================================================================
// [SECTION] chunk readers
// =============================================================================

namespace
{
// Turns the archive's sound, group and audio data lists into library entries, then plays sounds
// and wraps the library's other calls. The loaders treat every count and offset as possibly wrong:
// a bad one leaves its message in this buffer, sets the malformed flag and ends the load with
// false. A false without the flag means audio is switched off. The wrappers share one pattern: ask
// Audio_Guard, call the library, pass the result to Audio_CheckResult and fall back to a neutral
// value. SoundPlayParams_FromStruct builds the request that Audio_SoundPlay takes from a script
// struct.
char s_loadError[256];

// Declared apart from its definition to carry the attribute, which makes the compiler check the
// arguments from the third on against the format in the second.
bool Malformed(bool* malformed, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Returns false in every case, so a loader can report and leave in one return statement. The flag
// pointer may be null; the message is written either way.
bool Malformed(bool* malformed, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // A longer message is cut to 255 characters and still terminated.
    vsnprintf(s_loadError, sizeof s_loadError, format, args);
    va_end(args);
    if (malformed) *malformed = true;
    return false;
}

// Copies the bytes because an archive offset need not be aligned for a uint32_t. The value is read
// in the machine's own byte order, and the caller must have made sure that 4 bytes are there.
uint32_t U32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

// The string at an archive offset: null for 0 or for text that does not end
// inside the image.
const char* StringAt(const uint8_t* image, size_t imageSize, uint32_t offset, bool* ok)
{
    // Offset 0 means no text and leaves ok alone. As ok is only ever set to false, one flag can
    // serve several calls and be tested once.
    if (offset == 0) return nullptr;
    // The first test must come first: it keeps imageSize - offset from wrapping in the memchr
    // call.
    if (offset >= imageSize || !memchr(image + offset, 0, imageSize - offset))
    {
        *ok = false;
        return nullptr;
    }
    // Points into the image itself; nothing is copied, so the text lasts only as long as the image
    // does.
    return (const char*)image + offset;
}

// The pointer list at the start of a chunk: count and entries inside the body.
bool ReadList(const uint8_t* body, uint32_t bodySize, const char* what, uint32_t* count, bool* malformed)
{
    *count = bodySize >= 4 ? U32(body) : 0;
    // Dividing avoids 4 * count, which could wrap in 32 bits. A body of 12 bytes has room for (12
    // - 4) / 4 = 2 entries, so a count of 3 is refused. The loaders rely on this when they read
    // entry i at body + 4 + 4 * i without a further check.
    if (bodySize < 4 || *count > (bodySize - 4) / 4)
        return Malformed(malformed, "Malformed archive: the %s chunk lists %u entries in %u bytes", what, *count,
                         bodySize);
    return true;
}
} // namespace

// The text stays until the next malformed chunk replaces it; a successful load does not clear it,
// so it means something only after a loader has set its malformed flag.
const char* Audio_LoadError()
{
    return s_loadError;
}

// Registers one library sound per list entry, in list order. Entries hold offsets from the start
// of the image, not of the chunk, which is why both are passed in.
bool Audio_LoadSounds(const uint8_t* body, uint32_t bodySize, const uint8_t* image, size_t imageSize,
                      bool* malformed)
{
    if (g_NoAudio) return false;
    uint32_t count = 0;
    if (!ReadList(body, bodySize, "sounds", &count,
                  malformed))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = U32(body + 4 + 4 * i);
        // An entry of 0 is still registered, with these placeholder values, so the create calls
        // stay in step with the positions in the list.
        AudioAssetRecord r{"unused", nullptr, 104, 1.0f, -1, -1, -1.0f};
        // Declared outside the if block because r.filePath may point at it when VXAL_AudioCreate
        // runs further down.
        char path[1024];
        if (at != 0)
        {
            // The record is read up to byte 40: its last field starts at 36 and takes 4. In an
            // image of 1000 bytes an offset of 960 is accepted and 961 is not. Testing at >
            // imageSize first keeps the subtraction from wrapping.
            if (at > imageSize || imageSize - at < 40)
                return Malformed(malformed, "Malformed archive: sound %u lies outside the archive (at %u)", i, at);
            const uint8_t* rec = image + at;
            bool ok = true;
            r.name = StringAt(image, imageSize, U32(rec), &ok);
            r.kind = (int32_t)U32(rec + 4);
            // The gain is stored as the bits of a float, so it is copied and not converted like
            // the integers around it.
            memcpy(&r.gain, rec + 20, 4);
            r.group = (int32_t)U32(rec + 28);
            r.audioDataIndex = (int32_t)U32(rec + 32);
            memcpy(&r.duration, rec + 36, 4);
            // This kind alone gets a file path, built from the text whose offset stands at byte
            // 12; for other kinds filePath stays null.
            if (r.kind == 100)
            {
                const char* file = StringAt(image, imageSize, U32(rec + 12), &ok);
                // Leaves a valid empty string in path even if the call below writes nothing.
                path[0] = 0;
                if (file) LoadSave_GetBundlePath(path, file);
                r.filePath = file ? path : nullptr;
            }
            // One test covers both the name and the file text. Sounds created in earlier rounds
            // stay registered when the load stops here.
            if (!ok) return Malformed(malformed, "Malformed archive: a text of sound %u lies outside the archive", i);
        }
        int32_t index = -1;
        // The result is reported but does not end the loop, so one sound the library refuses does
        // not cost the ones after it.
        Audio_CheckResult(VXAL_AudioCreate(&r, &index));
    }
    return true;
}

// Works like Audio_LoadSounds on a shorter record: two text offsets, 8 bytes in all, for the
// group's name and its file.
bool Audio_LoadGroups(const uint8_t* body, uint32_t bodySize, const uint8_t* image, size_t imageSize,
                      bool* malformed)
{
    if (g_NoAudio) return false;
    uint32_t count = 0;
    if (!ReadList(body, bodySize, "audio groups", &count,
                  malformed))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = U32(body + 4 + 4 * i);
        // These stand in for an entry of 0, which still creates a group and so keeps its place in
        // the order.
        const char* name = "unused";
        const char* file = "unused.dat";
        if (at != 0)
        {
            if (at > imageSize || imageSize - at < 8)
                return Malformed(malformed, "Malformed archive: audio group %u lies outside the archive (at %u)", i,
                                 at);
            bool ok = true;
            name = StringAt(image, imageSize, U32(image + at), &ok);
            file = StringAt(image, imageSize, U32(image + at + 4), &ok);
            if (!ok)
                return Malformed(malformed, "Malformed archive: a text of audio group %u lies outside the archive", i);
        }
        int32_t index = -1;
        Audio_CheckResult(VXAL_GroupCreate(name, file, &index));
    }
    return true;
}

// Hands the library the encoded data of one group. The position in the list is the data index
// within that group, so the order must not change.
bool Audio_LoadAudioData(const uint8_t* body, uint32_t bodySize, const uint8_t* image, size_t imageSize,
                         int32_t group, bool* malformed)
{
    if (g_NoAudio) return false;
    uint32_t count = 0;
    if (!ReadList(body, bodySize, "audio data", &count,
                  malformed))
        return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t at = U32(body + 4 + 4 * i);
        // Stays null for an entry of 0; the library is still called, so that slot is set
        // explicitly.
        const uint8_t* entry = nullptr;
        if (at != 0)
        {
            // Checks from left to right: the offset lies inside, 4 bytes for the length fit, and
            // the length fits in what follows. With 100 bytes and an offset of 90, ten remain, so
            // a length of up to 6 passes. Each test keeps the next one's subtraction from
            // wrapping.
            if (at > imageSize || imageSize - at < 4 || U32(image + at) > imageSize - at - 4)
                return Malformed(malformed, "Malformed archive: audio data %u runs past the archive (at %u)", i, at);
            // Points at the length and not at the data after it, so the library can read the size
            // for itself.
            entry = image + at;
        }
        Audio_CheckResult(VXAL_AudioSetData(group, (int32_t)i, entry));
    }
    return true;
}

void Audio_FreeSounds()
{
    Audio_ClearAssets();
}

// =============================================================================
// [SECTION] playing
// =============================================================================

int32_t Audio_SoundPlay(const SoundPlayParams& params)
{
    if (!Audio_Guard("Audio_SoundPlay")) return -1;
    const char* path = nullptr;
    // If this gives no path, the file check is skipped and VXAL_AudioPlay still gets the request.
    Audio_CheckResult(VXAL_AudioGetFilePath(params.sound, &path));
    // The bundle is searched only until a sound's file has been found once; the set then spares
    // later plays the lookup. A missing file is not remembered, so it is looked for and reported
    // again on the next attempt.
    if (path && !g_StreamedSoundSet.count(params.sound))
    {
        if (!LoadSave_BundleFileExists(path))
        {
            Audio_ReportError("Failed to find streamed sound with path '%s'\n", path);
            return -1;
        }
        g_StreamedSoundSet.insert(params.sound);
    }
    int32_t voice = -1;
    Audio_CheckResult(VXAL_AudioPlay(&params, &voice));
    return voice;
}

// Empties the library's queue of ended playbacks in one call. Records of video sounds are taken
// out too but post no event, so they do not pile up in the queue.
void Audio_GenerateEndOfPlaybackEvents()
{
    PlaybackEndRecord r{};
    while (VXAL_PlaybackEndPop(&r) == AudioResult_Ok)
        if (!AudioVideo_IsVideoSound(r.assetIndex)) Audio_PostSoundEnded(r.voiceId, r.assetIndex, r.wasStopped);
}

// =============================================================================
// [SECTION] wrappers
// =============================================================================

int32_t Audio_Find(const char* name)
{
    if (!Audio_Guard("Audio_Find")) return -1;
    int32_t index = -1;
    // A name no asset bears is an answer, not a fault.
    if (VXAL_AudioFind(name, &index) != AudioResult_Ok) return -1;
    return index;
}

// Writes the asset indices to the front of out. The vector grows when needed but never shrinks:
// with 3 assets and a vector of 5, the last two elements keep their old values.
void Audio_SoundList(std::vector<int32_t>& out)
{
    if (!Audio_Guard("Audio_SoundList")) return;
    int32_t count = 0;
    if (Audio_CheckResult(VXAL_AudioGetCount(&count)) != AudioResult_Ok) return;
    // VXAL_AudioList is given no length, so the room has to exist before the call.
    if ((int32_t)out.size() < count) out.resize((size_t)count, 0);
    if (count > 0) Audio_CheckResult(VXAL_AudioList(out.data()));
}

// The neutral value is returned when the guard refuses, and again when the library fails, even if
// the library had already written to out. The function's own name is stringised for the guard.
#define AUDIO_GET(type, fn, neutral, call)                                                                       \
    type fn(int32_t handle)                                                                                      \
    {                                                                                                            \
        if (!Audio_Guard(#fn)) return neutral;                                                                   \
        type out = neutral;                                                                                      \
        if (Audio_CheckResult(call(handle, &out)) != AudioResult_Ok) return neutral;                            \
        return out;                                                                                              \
    }

// The neutral values are chosen per call: -1 for ids and the duration, where 0 could be a real
// answer, and 1 for pitch, which leaves a sound unchanged when used as a factor.
AUDIO_GET(bool, Audio_SoundExists, false, VXAL_AudioExists)
AUDIO_GET(float, Audio_SoundGetDuration, -1.0f, VXAL_AudioGetDuration)
AUDIO_GET(int32_t, Audio_SoundGetGroupId, -1, VXAL_AudioGetGroupId)
AUDIO_GET(int32_t, Audio_SoundGetIdFromVoice, -1, VXAL_AudioGetSoundId)
AUDIO_GET(float, Audio_SoundGetGain, 0.0f, VXAL_AudioGetGain)
AUDIO_GET(float, Audio_SoundGetPitch, 1.0f, VXAL_AudioGetPitch)
AUDIO_GET(float, Audio_SoundGetPlaybackPosition, 0.0f, VXAL_AudioGetPlaybackPosition)
AUDIO_GET(int32_t, Audio_SoundGetListenerMask, 0, VXAL_AudioGetListenerMask)
AUDIO_GET(bool, Audio_LoopGetState, false, VXAL_AudioGetLoopState)
AUDIO_GET(double, Audio_LoopGetStart, 0.0, VXAL_AudioGetLoopStart)
AUDIO_GET(double, Audio_LoopGetEnd, 0.0, VXAL_AudioGetLoopEnd)
AUDIO_GET(bool, Audio_SoundIsPlaying, false, VXAL_AudioIsPlaying)
AUDIO_GET(bool, Audio_SoundIsPaused, false, VXAL_AudioIsPaused)
#undef AUDIO_GET

const char* Audio_SoundGetName(int32_t handle)
{
    if (!Audio_Guard("Audio_SoundGetName")) return "<undefined>";
    const char* name = nullptr;
    // A null name is treated like a failure, so callers can use the text without a null check.
    if (Audio_CheckResult(VXAL_AudioGetName(handle, &name)) != AudioResult_Ok || !name) return "<undefined>";
    return name;
}

// Any non-zero answer from the library becomes 1, which leaves three results: 1 streamed, 0 not
// streamed, -1 failed.
int32_t Audio_SoundGetType(int32_t handle)
{
    if (!Audio_Guard("Audio_SoundGetType")) return -1;
    uint32_t streamed = 0;
    if (Audio_CheckResult(VXAL_AudioGetType(handle, &streamed)) != AudioResult_Ok) return -1;
    return streamed ? 1 : 0;
}

// The parameter list travels as one macro argument because its parentheses shield the commas. The
// call is pasted in after the guard, so it does not run when the guard refuses.
#define AUDIO_DO(fn, params, call)                                                                               \
    void fn params                                                                                               \
    {                                                                                                            \
        if (!Audio_Guard(#fn)) return;                                                                           \
        Audio_CheckResult(call);                                                                                 \
    }

// The wrapper takes the time before the gain and the library takes them the other way round. Both
// are numbers that convert silently, so a mix-up would still compile.
AUDIO_DO(Audio_SoundSetGain, (int32_t h, uint32_t ms, float g), VXAL_AudioSetGain(h, g, ms))
AUDIO_DO(Audio_SoundSetPitch, (int32_t h, float p), VXAL_AudioSetPitch(h, p))
AUDIO_DO(Audio_SoundSetPlaybackPosition, (int32_t h, float s), VXAL_AudioSetPlaybackPosition(h, s))
AUDIO_DO(Audio_SoundSetListenerMask, (int32_t h, int32_t m), VXAL_AudioSetListenerMask(h, m))
AUDIO_DO(Audio_LoopSetState, (int32_t h, bool l), VXAL_AudioSetLoopState(h, l))
AUDIO_DO(Audio_LoopSetStart, (int32_t h, double s), VXAL_AudioSetLoopStart(h, s))
AUDIO_DO(Audio_LoopSetEnd, (int32_t h, double s), VXAL_AudioSetLoopEnd(h, s))
AUDIO_DO(Audio_SoundStop, (int32_t h), VXAL_AudioStop(h))
AUDIO_DO(Audio_SoundPause, (int32_t h), VXAL_AudioPause(h))
AUDIO_DO(Audio_SoundResume, (int32_t h), VXAL_AudioResume(h))
AUDIO_DO(Audio_SoundStopAll, (), VXAL_AudioStopAll(false))
AUDIO_DO(Audio_SoundPauseAll, (), VXAL_AudioPauseAll())
AUDIO_DO(Audio_SoundResumeAll, (), VXAL_AudioResumeAll())
AUDIO_DO(Audio_ListenerSetGlobalMask, (int32_t m), VXAL_ListenerSetGlobalMask(m))
AUDIO_DO(Audio_EngineSetNumVoices, (int32_t n), VXAL_EngineSetNumVoices(n))
AUDIO_DO(Audio_EngineSetFalloffModel, (int32_t m), VXAL_EngineSetFalloffModel(m))
#undef AUDIO_DO

int32_t Audio_ListenerGetGlobalMask()
{
    if (!Audio_Guard("Audio_ListenerGetGlobalMask")) return 0;
    int32_t mask = 0;
    if (Audio_CheckResult(VXAL_ListenerGetGlobalMask(&mask)) != AudioResult_Ok) return 0;
    return mask;
}

// Minus infinity is the level of a linear gain of 0, so a failure reads as silence and not as 0
// dB, which would be full level.
double Audio_LinToDb(double linear)
{
    if (!Audio_Guard("Audio_LinToDb")) return -std::numeric_limits<double>::infinity();
    double out = -std::numeric_limits<double>::infinity();
    if (Audio_CheckResult(VXAL_LinToDb(&out, linear)) != AudioResult_Ok)
        return -std::numeric_limits<double>::infinity();
    return out;
}

// The failure value 0.0 is silence as well, in linear terms.
double Audio_DbToLin(double db)
{
    if (!Audio_Guard("Audio_DbToLin")) return 0.0;
    double out = 0.0;
    if (Audio_CheckResult(VXAL_DbToLin(&out, db)) != AudioResult_Ok) return 0.0;
    return out;
}

// ---- the listener ------------------------------------------------------------------

float Audio_ListenerGetGain(int32_t listener)
{
    if (!Audio_Guard("Audio_ListenerGetGain")) return 0.0f;
    float gain = 0.0f;
    if (Audio_CheckResult(VXAL_ListenerGetGain(listener, &gain)) != AudioResult_Ok) return 0.0f;
    return gain;
}

int32_t Audio_ListenerGetCount()
{
    if (!Audio_Guard("Audio_ListenerGetCount")) return 0;
    int32_t count = 0;
    if (Audio_CheckResult(VXAL_ListenerGetCount(&count)) != AudioResult_Ok) return 0;
    return count;
}

int32_t Audio_ListenerGetData(int32_t listener)
{
    if (!Audio_Guard("Audio_ListenerGetData")) return -1;
    // Four groups of three floats: position at 0, velocity at 3, look-at at 6 and up at 9. The map
    // below names them in this same order.
    float v[12] = {};
    if (Audio_CheckResult(VXAL_ListenerGetData(listener, v)) != AudioResult_Ok) return -1;
    return AsyncMap_Create(12, "x", (double)v[0], nullptr, "y", (double)v[1], nullptr, "z", (double)v[2], nullptr,
                           "vx", (double)v[3], nullptr, "vy", (double)v[4], nullptr, "vz", (double)v[5], nullptr,
                           "lookat_x", (double)v[6], nullptr, "lookat_y", (double)v[7], nullptr, "lookat_z",
                           (double)v[8], nullptr, "up_x", (double)v[9], nullptr, "up_y", (double)v[10], nullptr,
                           "up_z", (double)v[11], nullptr);
}

int32_t Audio_ListenerGetInfo(int32_t listener)
{
    if (!Audio_Guard("Audio_ListenerGetInfo")) return -1;
    AudioListenerInfo info{};
    if (Audio_CheckResult(VXAL_ListenerGetInfo(listener, &info)) != AudioResult_Ok) return -1;
    // Only the name uses the text place of its entry; the index is the caller's own argument
    // handed back.
    return AsyncMap_Create(3, "name", 0.0, info.name, "mask", (double)info.mask, nullptr, "index", (double)listener,
                           nullptr);
}

void Audio_EngineSetDebugMode(bool on)
{
    if (!Audio_Guard("Audio_EngineSetDebugMode")) return;
    Audio_CheckResult(VXAL_EngineSetDebugMode(on));
}

// Returns the signal by value. Whatever the library had filled in before a failure is dropped in
// favour of an empty signal; one that was acquired is given back through
// Audio_EngineReleaseDebugSignal.
AudioDebugSignal Audio_EngineAcquireDebugSignal()
{
    AudioDebugSignal signal{};
    if (!Audio_Guard("Audio_EngineAcquireDebugSignal")) return signal;
    if (Audio_CheckResult(VXAL_EngineAcquireDebugSignal(&signal)) != AudioResult_Ok) return AudioDebugSignal{};
    return signal;
}

void Audio_EngineReleaseDebugSignal(const AudioDebugSignal& signal)
{
    if (!Audio_Guard("Audio_EngineReleaseDebugSignal")) return;
    Audio_CheckResult(VXAL_EngineReleaseDebugSignal(&signal));
}

// The caller owns the returned array and must free it with delete[]. The count is set only at the
// very end, so it is non-zero only together with a non-null pointer.
AudioDebugSourceInfo* Audio_EngineGetDebugInfo(int32_t* count)
{
    *count = 0;
    if (!Audio_Guard("Audio_EngineGetDebugInfo")) return nullptr;
    int32_t n = 0;
    // No sources and a failed call look the same to the caller: null with a count of 0.
    if (Audio_CheckResult(VXAL_EngineGetDebugSourceCount(&n)) != AudioResult_Ok || n == 0) return nullptr;
    // The library is given no length when it fills the rows, so the array must be sized from the
    // count just fetched. The nothrow form turns a lack of memory into the null answer instead of
    // an exception.
    AudioDebugSourceInfo* rows = new (std::nothrow) AudioDebugSourceInfo[(size_t)n];
    if (!rows) return nullptr;
    if (Audio_CheckResult(VXAL_EngineGetDebugInfo(rows)) != AudioResult_Ok)
    {
        delete[] rows;
        return nullptr;
    }
    *count = n;
    return rows;
}

// The same macro as above, defined again for the listener and emitter setters.
// Audio_EmitterSetGain swaps time and gain on the way to the library, just as Audio_SoundSetGain
// does.
#define AUDIO_DO(fn, params, call)                                                                               \
    void fn params                                                                                               \
    {                                                                                                            \
        if (!Audio_Guard(#fn)) return;                                                                           \
        Audio_CheckResult(call);                                                                                 \
    }

AUDIO_DO(Audio_ListenerSetGain, (int32_t l, float g), VXAL_ListenerSetGain(l, g))
AUDIO_DO(Audio_ListenerSetPosition, (int32_t l, float x, float y, float z), VXAL_ListenerSetPosition(l, x, y, z))
AUDIO_DO(Audio_ListenerSetVelocity, (int32_t l, float x, float y, float z), VXAL_ListenerSetVelocity(l, x, y, z))
AUDIO_DO(Audio_ListenerSetOrientation, (int32_t l, float lx, float ly, float lz, float ux, float uy, float uz),
         VXAL_ListenerSetOrientation(l, lx, ly, lz, ux, uy, uz))

// ---- emitters ------------------------------------------------------------------------

AUDIO_DO(Audio_EmitterFree, (int32_t e), VXAL_EmitterFree(e))
AUDIO_DO(Audio_EmitterSetPosition, (int32_t e, float x, float y, float z), VXAL_EmitterSetPosition(e, x, y, z))
AUDIO_DO(Audio_EmitterSetVelocity, (int32_t e, float x, float y, float z), VXAL_EmitterSetVelocity(e, x, y, z))
AUDIO_DO(Audio_EmitterSetFalloff, (int32_t e, float r, float m, float f), VXAL_EmitterSetFalloff(e, r, m, f))
AUDIO_DO(Audio_EmitterSetGain, (int32_t e, int32_t ms, float g), VXAL_EmitterSetGain(e, g, ms))
AUDIO_DO(Audio_EmitterSetPitch, (int32_t e, float p), VXAL_EmitterSetPitch(e, p))
AUDIO_DO(Audio_EmitterSetListenerMask, (int32_t e, int32_t m), VXAL_EmitterSetListenerMask(e, m))
#undef AUDIO_DO

int32_t Audio_EmitterCreate()
{
    if (!Audio_Guard("Audio_EmitterCreate")) return -1;
    int32_t index = -1;
    if (Audio_CheckResult(VXAL_EmitterCreate(&index)) != AudioResult_Ok) return -1;
    return index;
}

bool Audio_EmitterExists(int32_t emitter)
{
    if (!Audio_Guard("Audio_EmitterExists")) return false;
    bool exists = false;
    if (Audio_CheckResult(VXAL_EmitterExists(emitter, &exists)) != AudioResult_Ok) return false;
    return exists;
}

// All three pointers must be valid, as they are written before the guard is asked.
void Audio_EmitterGetPosition(int32_t emitter, float* x, float* y, float* z)
{
    *x = *y = *z = 0.0f;
    if (!Audio_Guard("Audio_EmitterGetPosition")) return;
    // The library writes straight into the caller's floats, so they are zeroed a second time in
    // case it failed halfway.
    if (Audio_CheckResult(VXAL_EmitterGetPosition(emitter, x, y, z)) != AudioResult_Ok) *x = *y = *z = 0.0f;
}

void Audio_EmitterGetVelocity(int32_t emitter, float* x, float* y, float* z)
{
    *x = *y = *z = 0.0f;
    if (!Audio_Guard("Audio_EmitterGetVelocity")) return;
    if (Audio_CheckResult(VXAL_EmitterGetVelocity(emitter, x, y, z)) != AudioResult_Ok) *x = *y = *z = 0.0f;
}

float Audio_EmitterGetGain(int32_t emitter)
{
    if (!Audio_Guard("Audio_EmitterGetGain")) return 0.0f;
    float gain = 0.0f;
    if (Audio_CheckResult(VXAL_EmitterGetGain(emitter, &gain)) != AudioResult_Ok) return 0.0f;
    return gain;
}

float Audio_EmitterGetPitch(int32_t emitter)
{
    if (!Audio_Guard("Audio_EmitterGetPitch")) return 1.0f;
    float pitch = 1.0f;
    if (Audio_CheckResult(VXAL_EmitterGetPitch(emitter, &pitch)) != AudioResult_Ok) return 1.0f;
    return pitch;
}

// Falls back to 1, unlike Audio_ListenerGetGlobalMask with its 0, so a failure still leaves one
// listener bit set.
int32_t Audio_EmitterGetListenerMask(int32_t emitter)
{
    if (!Audio_Guard("Audio_EmitterGetListenerMask")) return 1;
    int32_t mask = 1;
    if (Audio_CheckResult(VXAL_EmitterGetListenerMask(emitter, &mask)) != AudioResult_Ok) return 1;
    return mask;
}

// Gives three numbers: the live count as the result, the other two through pointers that must be
// valid. They are preset so that a refused guard yields an empty table.
int32_t Audio_EngineGetNumEmitters(int32_t* highest, int32_t* tableSize)
{
    *highest = -1;
    *tableSize = 0;
    if (!Audio_Guard("Audio_EngineGetNumEmitters")) return 0;
    uint32_t live = 0;
    if (Audio_CheckResult(VXAL_EngineGetNumEmitters(highest, tableSize, &live)) != AudioResult_Ok) return 0;
    return (int32_t)live;
}

// ---- play requests from a script struct ------------------------------------------------

namespace
{
// A null struct, an absent member and one that is unset or undefined all give null, so callers can
// treat them alike as not given.
const RValue* Member(CScriptObject* s, const char* name)
{
    const RValue* v = s ? s->FindMemberByName(name) : nullptr;
    if (!v) return nullptr;
    const uint32_t k = RValue_Kind(*v);
    return k == RVK_Unset || k == RVK_Undefined ? nullptr : v;
}
} // namespace

// Starts from the defaults of SoundPlayParams and replaces only what the struct supplies; a null
// struct therefore gives plain defaults.
SoundPlayParams SoundPlayParams_FromStruct(CScriptObject* s)
{
    SoundPlayParams p;
    if (const RValue* v = Member(s, "sound")) p.sound = RValue_ToInt32(v);
    if (const RValue* v = Member(s, "priority")) p.priority = RValue_ToReal(v);
    if (const RValue* v = Member(s, "loop")) p.loop = RValue_ToBool(v);
    if (const RValue* v = Member(s, "gain")) p.gain = std::max(RValue_ToReal(v), 0.0);
    if (const RValue* v = Member(s, "offset"))
    {
        const double o = RValue_ToReal(v);
        // Exactly -1 passes through as a special value; other negatives are raised to 0. So -1
        // stays -1, -0.5 becomes 0 and 2.5 stays 2.5.
        p.offset = o == -1.0 ? -1.0 : std::max(o, 0.0);
    }
    // DBL_MIN is the smallest normal positive double, not the most negative one, so a pitch of 0
    // or below becomes a tiny positive number.
    if (const RValue* v = Member(s, "pitch")) p.pitch = std::max(RValue_ToReal(v), DBL_MIN);
    // An emitter takes precedence: when both members are given, the position is not read at all.
    if (const RValue* v = Member(s, "emitter"))
    {
        p.spatialMode = 2;
        p.emitter = RValue_ToInt32(v);
        // Asking first avoids reading the mask of an emitter that does not exist; in that case
        // listenerMask keeps its default.
        if (Audio_EmitterExists(p.emitter)) p.listenerMask = Audio_EmitterGetListenerMask(p.emitter);
    }
    else if (const RValue* v = Member(s, "position"))
    {
        p.spatialMode = 1;
        // A position that is not a struct gives null here. The mode is still 1, and each read
        // below then leaves its default in place.
        CScriptObject* at = RValue_Kind(*v) == RVK_Struct ? v->pObj : nullptr;
        auto read = [at](const char* key, float* out)
        {
            if (const RValue* m = Member(at, key)) *out = (float)RValue_ToReal(m);
        };
        read("x", &p.x);
        read("y", &p.y);
        read("z", &p.z);
        read("falloff_ref", &p.falloffRef);
        read("falloff_max", &p.falloffMax);
        read("falloff_fac", &p.falloffFactor);
    }
    // Must come after the emitter branch so that a mask given in the struct wins: with 1 from the
    // emitter and 6 from the struct, the result is 6.
    if (const RValue* v = Member(s, "listener_mask")) p.listenerMask = RValue_ToInt32(v);
    return p;
}
