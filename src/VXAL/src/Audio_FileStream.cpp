// File streams: sounds that name an Ogg Vorbis or WAV file, or a file the host's
// reader reads, and are decoded block by block on the decoder workers by every
// voice that plays them.
#include "VXAL/src/Audio_Asset.h"
#include "VXAL/src/Audio_Engine.h"
#include "VXAL/src/Audio_Hooks.h"
#include "VXAL/src/Audio_Noise.h"
#include "VXAL/src/Audio_Stream.h"
#include "VXAL/src/VXAL.h"

#include <memory>
#include <new>
#include <string>

namespace
{
// A stream record of the file in the shape given, read by its reader (null: the
// library's own, Ogg or WAV as compressed says), into the table; its id in *id.
AudioResult AddStream(const char* path, const AudioStreamReader* reader, bool compressed, const StreamInfo& info,
                      int32_t* id)
{
    std::unique_ptr<AudioAsset> a(new (std::nothrow) AudioAsset);
    if (!a) return VXAL_SetError(AudioResult_Failed, "Failed to create audio stream\n");
    a->name = path;
    a->filePath = path;
    a->alBuffer = 0;
    a->streamedFromFile = true;
    a->compressed = compressed;
    a->probed = true;
    a->reader = reader;
    a->duration = info.duration;
    a->sampleRate = info.sampleRate;
    a->channels = info.channels;
    a->groupId = 0;
    const int32_t made = Audio_StreamAdd(std::move(a));
    if (made < 0) return VXAL_SetError(AudioResult_Failed, "The stream table is full\n");
    *id = made;
    return AudioResult_Ok;
}
} // namespace

AudioResult VXAL_StreamCreate(const char* path, bool, int32_t* id)
{
    if (!id) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    *id = -1;
    if (!path) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    if (!AudioEngine_Exists()) return VXAL_SetError(AudioResult_Failed, "Failed to open file stream\n");
    // The header is read now, by the reader the file's signature names: a
    // stream that could never play is refused here instead of failing later
    // in every voice's decoder.
    bool isOgg = false;
    StreamInfo info;
    std::string reason;
    if (!Stream_ProbeFile(path, &isOgg, &info, &reason))
        return VXAL_SetError(AudioResult_Failed, "Failed to open file stream: %s", reason.c_str());
    info.duration = (double)(float)info.duration;
    return AddStream(path, nullptr, isOgg, info, id);
}

AudioResult VXAL_StreamCreateWithReader(const char* path, const AudioStreamReader* reader, int32_t sampleRate,
                                        int32_t channels, double duration, int32_t* id)
{
    if (!id) return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    *id = -1;
    if (!path || !reader || !reader->open || !reader->read || !reader->seek || !reader->close)
        return VXAL_SetError(AudioResult_NullParameter, "A given parameter was nullptr\n");
    if (sampleRate < 8000 || sampleRate > 192000 || channels < 1 || channels > 2)
        return VXAL_SetError(AudioResult_InvalidValue, "A stream of %d Hz with %d channels cannot play\n", sampleRate,
                             channels);
    if (!AudioEngine_Exists()) return VXAL_SetError(AudioResult_Failed, "Failed to open file stream\n");
    StreamInfo info;
    info.duration = duration > 0.0 && duration < 1e9 ? (double)(float)duration : -1.0;
    info.sampleRate = sampleRate;
    info.channels = channels;
    return AddStream(path, reader, false, info, id);
}

AudioResult VXAL_StreamFree(int32_t id)
{
    if (id < 300000 || id >= 400000 || !Audio_GetAsset(id))
        return VXAL_SetError(AudioResult_InvalidIndex, "Index did not map to an existing audio stream\n");
    AudioNoise_StopAsset(id);
    Audio_StreamRemove(id);
    return AudioResult_Ok;
}
