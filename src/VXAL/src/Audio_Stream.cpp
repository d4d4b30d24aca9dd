// Decoder streams over Tremor, the library's own WAV file reader and the host's
// readers (the chunks
// they write into are the device layer's: VXOpenAL/ALlayer.h).
//
// Index of this file:
//   [SECTION] the base: loop region, memory callbacks
//   [SECTION] Vorbis streams
//   [SECTION] one-shot operations
//   [SECTION] WAV files
//   [SECTION] host readers
#include "VXAL/src/Audio_Stream.h"

#include "VXAL/src/Audio_Engine.h"
#include "VXAL/src/Audio_Hooks.h"
#include "VXAL/src/VXAL.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <tremor/ivorbisfile.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>

// =============================================================================
// [SECTION] the base: loop region, memory callbacks
// =============================================================================

int64_t CompressedAudioStream::Frames(double seconds) const
{
    // Truncation works toward zero and drops a partial frame: 0.00005 s at 44100 Hz is 2.205
    // frames and gives 2, and a time less than one frame before zero gives 0.
    const double f = std::trunc((double)m_info.sampleRate * seconds);
    // Times from scripts can be anything: keep the frame number representable.
    if (!(f == f)) return 0;
    // A NaN has to be gone by now, because clamp would pass it through. The bound 9.0e18 lies just
    // under 2^63 (about 9.22e18), so the cast stays defined even for an infinite time.
    return (int64_t)std::clamp(f, -9.0e18, 9.0e18);
}

void CompressedAudioStream::SetLooping(bool looping)
{
    // The flag changes before the state is looked at, since RefreshFinished reads it: switching
    // the loop on can give a finished stream more to play.
    m_looping = looping;
    RefreshFinished();
}

void CompressedAudioStream::SetLoopStart(double seconds)
{
    // A start at or past the loop end moves to the frame before that end, so one frame is left to
    // repeat: with a length of 1000 and an end of 600, frame 700 becomes 599. Taking the maximum
    // with 1 keeps the result at 0 when the length is still 0.
    int64_t f = Frames(seconds);
    if (f >= m_length)
        f = std::max<int64_t>(m_length, 1) - 1;
    else if (f < 0)
        f = 0;
    else if (m_loopEnd <= f)
        f = std::max<int64_t>(m_loopEnd, 1) - 1;
    m_loopStart = f;
    RefreshFinished();
}

void CompressedAudioStream::SetLoopEnd(double seconds)
{
    // An end at or before the start moves to one frame after it: with a start of 500, frame 300
    // becomes 501.
    int64_t f = Frames(seconds);
    // Zero selects the full length, and so does a time shorter than one frame, because it
    // truncates to 0.
    if (f == 0 || f > m_length)
        f = m_length;
    else if (f < 0)
        f = 1;
    else if (m_loopStart >= f)
        f = std::min(m_length, m_loopStart + 1);
    m_loopEnd = f;
    RefreshFinished();
}

void CompressedAudioStream::RefreshFinished()
{
    // A closed or failed stream has given up its decoder, file or reader, so only a finished one
    // may go back to Open; otherwise Decode would use what is gone.
    if (m_state != StreamState::Finished) return;
    // A seek backwards or a loop change can leave frames to play. Without a loop the position must
    // lie before the end of the sound; with one, a position inside the loop region is enough.
    if (m_position < m_length || (m_looping && InLoopRegion())) m_state = StreamState::Open;
}

// Works like fread on the image in m_source and shares m_readPosition with MemorySeek and
// MemoryTell. The result counts bytes, which equals the item count when size is 1. At the end of
// the image it is 0, which the decoder takes as end of data.
size_t CompressedAudioStream::MemoryRead(void* destination, size_t size, size_t count, void* p)
{
    CompressedAudioStream* s = (CompressedAudioStream*)p;
    // Both factors are widened before the multiplication, so the product cannot wrap where size_t
    // has 32 bits.
    const uint64_t want = (uint64_t)size * (uint64_t)count;
    const uint64_t left = (uint64_t)std::max<int64_t>(s->m_sourceLength - s->m_readPosition, 0);
    const uint64_t n = std::min(want, left);
    if (n) memcpy(destination, (const uint8_t*)s->m_source + s->m_readPosition, (size_t)n);
    s->m_readPosition += (int64_t)n;
    return (size_t)n;
}

// The whence values 0, 1 and 2 are SEEK_SET, SEEK_CUR and SEEK_END. A target outside the image
// fails, yet still moves the position to the nearer end: in an image of 100 bytes, 20 forward from
// 90 returns -1 and leaves the position at 100. A target equal to the length succeeds, as a
// decoder seeks there to measure its data.
int CompressedAudioStream::MemorySeek(void* p, int64_t offset, int whence)
{
    CompressedAudioStream* s = (CompressedAudioStream*)p;
    int64_t at;
    switch (whence)
    {
    case 0: at = offset; break;
    case 1: at = s->m_readPosition + offset; break;
    case 2: at = s->m_sourceLength + offset; break;
    default: return -1;
    }
    if (at > s->m_sourceLength)
    {
        s->m_readPosition = s->m_sourceLength;
        return -1;
    }
    if (at < 0)
    {
        s->m_readPosition = 0;
        return -1;
    }
    s->m_readPosition = at;
    return 0;
}

int CompressedAudioStream::MemoryClose(void*)
{
    // The stream only borrows the image, so when ov_clear closes the data source there is nothing
    // to free.
    return 0;
}

long CompressedAudioStream::MemoryTell(void* p)
{
    return (long)((CompressedAudioStream*)p)->m_readPosition;
}

// Maps the negative results of Tremor's calls to text. The strings bring their own newline because
// the one-shot operations log them through a bare "%s".
const char* VorbisErrorText(int code)
{
    switch (code)
    {
    case -1: return "The call returned a 'false' status.\n";
    case -2: return "Reached end of file.\n";
    case -3:
        return "There was an interruption in the data (one of: garbage between pages, loss of sync followed by "
               "recapture, or a corrupt page)\n";
    case -128: return "A read from media returned an error.\n";
    case -129: return "Internal logic fault; indicates a bug or heap/stack corruption.\n";
    case -130: return "The bitstream makes use of a feature not implemented in this library version.\n";
    case -131: return "Invalid argument value.\n";
    case -132: return "Bitstream/page/packet is not Vorbis data.\n";
    case -133: return "Invalid Vorbis bitstream header.\n";
    case -134: return "Vorbis version mismatch.\n";
    case -135: return "Packet data submitted to vorbis_synthesis is not audio data.\n";
    case -136: return "Invalid packet submitted to vorbis_synthesis.\n";
    case -137:
        return "Invalid stream section supplied to libvorbis/libvorbisfile, or the requested link is corrupt.\n";
    case -138: return "Bitstream is not seekable.\n";
    default: return "Unknown error code.\n";
    }
}

// =============================================================================
// [SECTION] Vorbis streams
// =============================================================================

namespace
{
// The order of the members is read, seek, close, tell. Seek goes through a lambda because
// ogg_int64_t and int64_t may be different types, and then the function pointers would not match.
const ov_callbacks kMemoryCallbacks{&CompressedAudioStream::MemoryRead,
                                    [](void* s, ogg_int64_t o, int w)
                                    { return CompressedAudioStream::MemorySeek(s, (int64_t)o, w); },
                                    &CompressedAudioStream::MemoryClose, &CompressedAudioStream::MemoryTell};

const ov_callbacks kFileCallbacks{
    [](void* b, size_t size, size_t n, void* f) { return FileRegistry::Read(b, size, n, (AudioFile*)f); },
    [](void* f, ogg_int64_t o, int w)
    {
        // The registry's seek takes a long, which has 32 bits on some platforms. Refusing a larger
        // offset keeps the cast from landing somewhere else in the file.
        if (o > LONG_MAX || o < LONG_MIN) return -1;
        return FileRegistry::Seek((AudioFile*)f, (long)o, w);
    },
    [](void* f) { return FileRegistry::Close((AudioFile*)f); },
    [](void* f) { return FileRegistry::Tell((AudioFile*)f); }};

// The info checks, shared by streams and the file info operation; the first
// failing check's text, or null.
const char* CheckInfo(OggVorbis_File* vf, StreamInfo* info, int64_t* raw, int64_t* pcm)
{
    // For ov_info a link of -1 means the current logical stream; for the two totals further down
    // it means the whole file.
    vorbis_info* vi = ov_info(vf, -1);
    if (!vi) return "Failed to retrieve vorbis info\n";
    // The library holds the rate as a long, so a value above INT32_MAX is capped here instead of
    // turning negative in the cast.
    info->sampleRate = vi->rate > INT32_MAX ? INT32_MAX : (int32_t)vi->rate;
    if (info->sampleRate < 1) return "Sample rate was invalid\n";
    info->channels = vi->channels;
    if (info->channels < 1) return "Number of channels was invalid\n";
    // No device buffer format mixes more than two channels.
    if (info->channels > 2) return "Vorbis streams with more than two channels are not supported\n";
    *raw = ov_raw_total(vf, -1);
    // This code is itself below 1, so it has to be tested first, or an unreadable length would be
    // reported as an empty stream.
    if (*raw == -131) return "Failed to read the length of the encoded stream\n";
    if (*raw < 1) return "Encoded stream contained no data\n";
    *pcm = ov_pcm_total(vf, -1);
    if (*pcm == -131) return "Failed to read the length of the decoded stream\n";
    if (*pcm < 1) return "Decoded stream contained no data\n";
    // The rate is known to be at least 1 here, so the division is defined: 88200 frames at 44100
    // Hz give 2.0 seconds.
    info->duration = (double)*pcm / (double)info->sampleRate;
    return nullptr;
}
} // namespace

// A failed allocation leaves m_file null instead of throwing; the Open methods test for it and put
// the stream in the Failed state.
VorbisStream::VorbisStream() : m_file(new (std::nothrow) OggVorbis_File{}) {}

VorbisStream::~VorbisStream()
{
    Release();
    delete m_file;
}

void VorbisStream::Release()
{
    // The state tells whether the decoder struct holds anything. While Opening, a failed
    // ov_open_callbacks has already cleared it, and after Closed or Failed it was cleared here
    // before. For file streams ov_clear also closes the file through the close callback, so nobody
    // else may close it.
    if ((m_state == StreamState::Open || m_state == StreamState::Finished) && m_file) ov_clear(m_file);
}

void VorbisStream::Close()
{
    Release();
    m_source = nullptr;
    m_state = StreamState::Closed;
}

void VorbisStream::SetError(const char* text)
{
    // Release decides by m_state, so it must run before the state becomes Failed; the other way
    // round the decoder and its file would stay open.
    Release();
    m_source = nullptr;
    m_state = StreamState::Failed;
    m_error = text ? text : "";
}

bool VorbisStream::FillInfo()
{
    StreamInfo info;
    int64_t raw = 0, pcm = 0;
    const char* failure = CheckInfo(m_file, &info, &raw, &pcm);
    // Rate and channel count are copied even when a check failed, so they show what was read up to
    // that check; the duration is set only on success.
    m_info.sampleRate = info.sampleRate;
    m_info.channels = info.channels;
    if (failure)
    {
        // This also clears the decoder, so after a false result the stream is no longer open.
        SetError(failure);
        return false;
    }
    m_info.duration = info.duration;
    // The encoded length leaves out the headers: a memory stream's reads stay
    // bounded by the image itself, or every seek past the headers' size fails.
    if (!IsMemory()) m_sourceLength = raw;
    m_length = pcm;
    // Until a loop end is set, the loop reaches to the end of the sound.
    m_loopEnd = pcm;
    return true;
}

void VorbisStream::Decode(StreamBuffer& buffer)
{
    // Fills the buffer from the current position until it is full, the sound ends or the decoder
    // fails. A full buffer leaves the state Open, so the next call carries on where this one
    // stopped.
    if (m_state != StreamState::Open) return;
    buffer.SetFormat(m_info.sampleRate, m_info.channels, 2);
    const uint64_t frameBytes = (uint64_t)m_info.channels * 2;
    // A marker ties a frame index in the buffer to a position in the sound. The buffer may already
    // hold data, so the index counts from what is used: 4096 bytes of 16-bit stereo put the marker
    // at frame 1024.
    buffer.AddMarker(buffer.used / frameBytes, m_position);
    for (;;)
    {
        uint64_t room = buffer.FreeSpace();
        if (room < 1) return;
        // Before the loop start as well as inside the region: no read crosses
        // the loop end, or the frames past it would play once.
        if (m_looping && m_position < m_loopEnd)
            room = std::min<uint64_t>(room / frameBytes, (uint64_t)(m_loopEnd - m_position)) * frameBytes;
        // Tremor's length is an int; the queues' blocks are far smaller.
        room = std::min<uint64_t>(room, 1u << 20);
        const long n = room ? ov_read(m_file, (char*)buffer.WritePointer(), (int)room, nullptr) : 0;
        if (n > 0)
        {
            buffer.Advance((uint64_t)n);
            const int64_t before = m_position;
            // The decoder is asked for its position, so m_position follows what was really decoded
            // and not what was requested.
            m_position = ov_pcm_tell(m_file);
            // Only a read that began before the loop end and reached it jumps back. With a region
            // of 1000 to 5000 and a position of 4900, at most 100 frames are read, then decoding
            // resumes at 1000 under a second marker. A position already past the region plays on
            // to the end of the sound.
            if (m_looping && before < m_loopEnd && m_position >= m_loopEnd)
            {
                const int r = ov_pcm_seek(m_file, m_loopStart);
                if (r != 0) return SetError(VorbisErrorText(r));
                m_position = ov_pcm_tell(m_file);
                buffer.AddMarker(buffer.used / frameBytes, m_position);
            }
        }
        else if (n == 0)
        {
            // The decoder stays open in this state, so a later Seek or loop change can resume the
            // stream through RefreshFinished.
            m_state = StreamState::Finished;
            return;
        }
        else
            return SetError(VorbisErrorText((int)n));
    }
}

void VorbisStream::Seek(double seconds)
{
    if (!IsOpen()) return;
    const int64_t target = Frames(seconds);
    if (target == m_position) return;
    const int r = ov_pcm_seek(m_file, target);
    if (r != 0) return SetError(VorbisErrorText(r));
    // The position is read back before RefreshFinished compares it with the length.
    m_position = ov_pcm_tell(m_file);
    RefreshFinished();
}

VorbisMemoryStream::VorbisMemoryStream(const void* image, uint32_t size)
{
    // Only the pointer is kept, so the image must outlive the stream. The const is cast away to
    // fit the shared m_source; the memory callbacks only read through it.
    m_source = const_cast<void*>(image);
    m_sourceLength = size;
}

void VorbisMemoryStream::Open()
{
    if (!m_file) return SetError("Failed to allocate the decoder\n");
    m_state = StreamState::Opening;
    // Opening parses the headers through MemoryRead, which starts at this offset; an earlier use
    // of the stream may have left it elsewhere.
    m_readPosition = 0;
    // The stream itself is the data source: the memory callbacks get this pointer back as their
    // void* argument.
    const int r = ov_open_callbacks(this, m_file, nullptr, 0, kMemoryCallbacks);
    if (r != 0) return SetError(VorbisErrorText(r));
    // The state must be Open before FillInfo runs, because its failure path goes through Release,
    // which clears the decoder only in an open or finished state.
    m_state = StreamState::Open;
    FillInfo();
}

VorbisFileStream::VorbisFileStream(std::string path) : m_path(std::move(path)) {}

void VorbisFileStream::Open()
{
    if (!m_file) return SetError("Failed to allocate the decoder\n");
    // Set before the request, since the registry may answer inside the call; set afterwards, it
    // would overwrite the Open or Failed state the callback left.
    m_state = StreamState::Opening;
    FileRegistry::Open(m_path.c_str(), this, &OnOpened, &OnFailed);
}

void VorbisFileStream::OnOpened(AudioFile* file, void* owner)
{
    VorbisFileStream* s = (VorbisFileStream*)owner;
    const int r = ov_open_callbacks(file, s->m_file, nullptr, 0, kFileCallbacks);
    if (r != 0)
    {
        // A failed ov_open_callbacks leaves the data source to its caller, so the file is closed
        // by hand. SetError does not do it, as the state is still Opening.
        FileRegistry::Close(file);
        return s->SetError(VorbisErrorText(r));
    }
    // From here on the decoder owns the file and closes it in ov_clear; m_source is only a copy of
    // the handle.
    s->m_source = file;
    s->m_state = StreamState::Open;
    s->FillInfo();
}

void VorbisFileStream::OnFailed(void* owner)
{
    ((VorbisFileStream*)owner)->SetError("Failed to open file stream\n");
}

// =============================================================================
// [SECTION] one-shot operations
// =============================================================================

void VorbisMemoryStream::GetInfo(const void* image, uint32_t size, StreamInfo* info)
{
    // A temporary stream borrows the image for the length of this call. On failure the caller's
    // info is left as it was and the reason goes to the log.
    VorbisMemoryStream s(image, size);
    s.Open();
    if (s.GetState() == StreamState::Open)
    {
        if (info) *info = s.Info();
        s.Close();
    }
    else
        VXAL_Log(AudioLog_Error, "%s", s.GetErrorText().c_str());
}

// Decodes the whole image into one block. On success the caller receives both the buffer object
// and the block behind it; null means failure, with no memory left behind.
StreamBuffer* VorbisMemoryStream::DecodeAll(const void* image, uint32_t size, const char* name)
{
    VorbisMemoryStream s(image, size);
    s.Open();
    if (s.GetState() != StreamState::Open)
    {
        VXAL_Log(AudioLog_Error, "%s", s.GetErrorText().c_str());
        return nullptr;
    }
    // The announced length comes from the image's last page and may be
    // anything: no packet yields more than 4096 frames, and a device buffer
    // holds at most INT32_MAX bytes.
    const uint64_t frameBytes = (uint64_t)s.m_info.channels * 2;
    // A 100-byte image that announces a billion frames is held to 409600 frames, so a broken
    // length cannot ask for a huge block.
    const uint64_t frames = std::min<uint64_t>((uint64_t)s.m_length, (uint64_t)size * 4096u);
    const uint64_t bytes = frames * frameBytes;
    uint8_t* block = bytes > 0 && bytes <= (uint64_t)INT32_MAX ? (uint8_t*)VXAL_Alloc((size_t)bytes) : nullptr;
    if (!block)
    {
        VXAL_Log(AudioLog_Error, "Error: Failed to get %llu bytes to decompress %s\n", (unsigned long long)bytes,
                 name ? name : "a sound");
        s.Close();
        return nullptr;
    }
    StreamBuffer* out = new (std::nothrow) StreamBuffer(block, bytes, -1);
    if (!out)
    {
        VXAL_Free(block);
        s.Close();
        return nullptr;
    }
    s.Decode(*out);
    if (s.GetState() == StreamState::Failed)
    {
        VXAL_Log(AudioLog_Error, "%s", s.GetErrorText().c_str());
        // The block is freed on its own because deleting the buffer object does not free it. The
        // stream needs no Close here, as SetError has already released it.
        delete out;
        VXAL_Free(block);
        return nullptr;
    }
    // A short or overlong decode only earns a warning, and the caller still gets the buffer with
    // what was decoded.
    if (out->FreeSpace() > 0 || s.m_position != s.m_length)
        VXAL_Log(AudioLog_Warning, "Warning: Memory stream did not finish where expected\n");
    s.Close();
    return out;
}

namespace
{
// What a one-shot open learns; shared with a callback that may come after the
// caller has given up, so the last of the two frees it.
struct Probe
{
    // One reference is for the caller in OpenNow, the other for whichever of the two callbacks
    // answers.
    std::atomic<int32_t> refs{2};
    std::atomic<bool> answered{false};
    AudioFile* file = nullptr;
    void Drop()
    {
        if (refs.fetch_sub(1) == 1) delete this;
    }
};

// Opens path and waits for nothing: the file, or null when the open failed or
// was not answered inside the call (a late file is closed by its callback).
AudioFile* OpenNow(const char* path)
{
    Probe* p = new (std::nothrow) Probe;
    if (!p) return nullptr;
    FileRegistry::Open(
        path, p,
        [](AudioFile* file, void* owner)
        {
            Probe* q = (Probe*)owner;
            // A count of 2 means the caller still holds its reference and can take the file. With
            // the caller gone nobody would close it, so the callback does.
            if (q->refs.load() == 2)
                q->file = file;
            else
                FileRegistry::Close(file);
            // Set after the file is stored, so whoever sees the answer also sees the file.
            q->answered.store(true);
            q->Drop();
        },
        [](void* owner)
        {
            Probe* q = (Probe*)owner;
            q->answered.store(true);
            q->Drop();
        });
    // Ownership of the file passes to the caller of OpenNow; the probe's own pointer is cleared
    // and Drop closes nothing.
    AudioFile* file = p->answered.load() ? p->file : nullptr;
    p->file = nullptr;
    p->Drop();
    return file;
}

// Takes over the file and closes it on all paths: by hand when the decoder did not open, otherwise
// through ov_clear. The results in got are plain values, so they outlive the decoder.
bool VorbisFileInfo(AudioFile* file, StreamInfo* info, std::string* error)
{
    OggVorbis_File vf{};
    const int r = ov_open_callbacks(file, &vf, nullptr, 0, kFileCallbacks);
    if (r != 0)
    {
        FileRegistry::Close(file);
        *error = VorbisErrorText(r);
        return false;
    }
    int64_t raw = 0, pcm = 0;
    StreamInfo got;
    const char* failure = CheckInfo(&vf, &got, &raw, &pcm);
    ov_clear(&vf);
    if (failure)
    {
        *error = failure;
        return false;
    }
    *info = got;
    return true;
}

bool WavFileInfo(AudioFile* file, StreamInfo* info, std::string* error)
{
    WavHeader h;
    h.Parse(file);
    // The header has copied what it needs, so the file can go before the error is looked at.
    FileRegistry::Close(file);
    if (!h.error.empty())
    {
        *error = h.error;
        return false;
    }
    // Bytes divided by bytes per second: 176400 bytes of 16-bit stereo at 44100 Hz (4 bytes a
    // frame) last 1 second. An accepted format has a block align of 1, 2 or 4, so the divisor is
    // not zero.
    info->duration = (double)h.dataSize / ((double)h.sampleRate * (double)h.blockAlign);
    info->sampleRate = (int32_t)h.sampleRate;
    info->channels = h.channels;
    return true;
}
} // namespace

void VorbisFileStream::GetInfo(const char* path, StreamInfo* info)
{
    AudioFile* file = OpenNow(path);
    if (!file)
    {
        VXAL_Log(AudioLog_Error, "Error: Failed to open file stream\n");
        return;
    }
    StreamInfo got;
    std::string error;
    if (VorbisFileInfo(file, &got, &error))
    {
        if (info) *info = got;
    }
    else
        VXAL_Log(AudioLog_Error, "Error: Failed to open file stream: %s\n", error.c_str());
}

void WavFileStream::GetInfo(const char* path, StreamInfo* info)
{
    AudioFile* file = OpenNow(path);
    if (!file)
    {
        VXAL_Log(AudioLog_Error, "Error: Failed to open file stream\n");
        return;
    }
    StreamInfo got;
    std::string error;
    if (WavFileInfo(file, &got, &error))
    {
        if (info) *info = got;
    }
    else
        VXAL_Log(AudioLog_Error, "Error: Failed to open file stream: %s\n", error.c_str());
}

// Tells Ogg from WAV by the first four bytes, not by the file's name. A file shorter than that
// goes down the WAV path and fails there on its RIFF header. When the open fails, isOgg is not
// written.
bool Stream_ProbeFile(const char* path, bool* isOgg, StreamInfo* info, std::string* error)
{
    AudioFile* file = path ? OpenNow(path) : nullptr;
    if (!file)
    {
        *error = "Failed to open file stream\n";
        return false;
    }
    char magic[4] = {};
    const size_t n = FileRegistry::Read(magic, 1, 4, file);
    *isOgg = n == 4 && memcmp(magic, "OggS", 4) == 0;
    // The checks that follow parse from the start of the file, so the four bytes just read have to
    // be given back.
    if (FileRegistry::Seek(file, 0, 0) != 0)
    {
        FileRegistry::Close(file);
        *error = "Failed to open file stream\n";
        return false;
    }
    return *isOgg ? VorbisFileInfo(file, info, error) : WavFileInfo(file, info, error);
}

// =============================================================================
// [SECTION] WAV files
// =============================================================================

namespace
{
uint32_t Le32(const uint8_t* p)
{
    // Built byte by byte, so the result depends on neither the host's byte order nor the pointer's
    // alignment: 44 AC 00 00 gives 44100.
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t Le16(const uint8_t* p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}
} // namespace

bool WavHeader::ParseFormat()
{
    uint8_t b[16];
    // The basic PCM fields take 16 bytes; Parse has checked that the chunk holds that many and
    // skips what lies beyond them.
    if (FileRegistry::Read(b, 1, 16, file) < 16)
    {
        error = "Failed to read 'fmt' subchunk\n";
        return false;
    }
    formatTag = Le16(b);
    channels = Le16(b + 2);
    sampleRate = Le32(b + 4);
    byteRate = Le32(b + 8);
    blockAlign = Le16(b + 12);
    bitsPerSample = Le16(b + 14);
    static const uint32_t kRates[] = {5512, 11025, 22050, 32000, 44100, 48000};
    if (formatTag != 1)
        error = "Invalid 'fmt' subchunk: Format is not uncompressed PCM\n";
    else if (channels != 1 && channels != 2)
        error = "Invalid 'fmt' subchunk: Number of channels is not supported\n";
    else if (std::find(std::begin(kRates), std::end(kRates), sampleRate) == std::end(kRates))
        error = "Invalid 'fmt' subchunk: Sample rate is not supported\n";
    else if (bitsPerSample != 8 && bitsPerSample != 16)
        error = "Invalid 'fmt' subchunk: Bit depth is not supported\n";
    else if (byteRate != (uint32_t)channels * sampleRate * (bitsPerSample / 8u))
        error = "Invalid 'fmt' subchunk: Byte rate is invalid\n";
    else if (blockAlign != channels * (bitsPerSample / 8))
        error = "Invalid 'fmt' subchunk: Block align is invalid\n";
    // The two derived fields must agree with the rest: 16-bit stereo at 44100 Hz needs a byte rate
    // of 176400 and a block align of 4. Later code divides by the block align and relies on this.
    return error.empty();
}

// Walks the chunks until both format and data are known, in either order, and leaves the file at
// the first sample. On failure error holds the text and the file member is null, while the file
// itself remains the caller's to close.
void WavHeader::Parse(AudioFile* f)
{
    file = f;
    uint8_t b[12];
    if (FileRegistry::Read(b, 1, 12, file) < 12)
        error = "Failed to read RIFF header\n";
    else if (riffId = Le32(b), memcmp(b, "RIFF", 4) != 0)
        error = "File is not of RIFF format\n";
    else if (riffSize = Le32(b + 4), riffSize < 4)
        error = "RIFF chunk size is invalid\n";
    else if (waveId = Le32(b + 8), memcmp(b + 8, "WAVE", 4) != 0)
        error = "File is not of WAV format\n";
    if (!error.empty())
    {
        file = nullptr;
        return;
    }
    bool haveFormat = false, haveData = false;
    for (;;)
    {
        uint8_t h[8];
        if (FileRegistry::Read(h, 1, 8, file) < 8) break;
        const uint32_t size = Le32(h + 4);
        // A chunk's body is padded to an even length.
        const long skip = (long)size + (long)(size & 1);
        if (memcmp(h, "fmt ", 4) == 0)
        {
            // ParseFormat sets its own text when it rejects a format; the general text is for a
            // chunk that is too short to be parsed.
            if (size < 16 || !ParseFormat())
            {
                if (error.empty()) error = "Failed to read 'fmt' subchunk\n";
                break;
            }
            haveFormat = true;
            // ParseFormat has consumed 16 bytes, so only the rest is skipped: a chunk of 18 bytes
            // moves on by 2.
            if (skip > 16 && FileRegistry::Seek(file, skip - 16, 1) != 0) break;
        }
        else if (memcmp(h, "data", 4) == 0)
        {
            // After the chunk header the file stands at the first sample, and this offset becomes
            // the origin for position and seek arithmetic.
            const long at = FileRegistry::Tell(file);
            if (at < 0 || at > (long)UINT32_MAX) break;
            dataSize = size;
            dataOffset = (uint32_t)at;
            haveData = true;
            // A 'data' chunk before 'fmt ' is stepped over like any other:
            // the samples are never read as chunk headers.
            if (!haveFormat && FileRegistry::Seek(file, skip, 1) != 0) break;
        }
        else if (FileRegistry::Seek(file, skip, 1) != 0)
            break;
        if (haveFormat && haveData)
        {
            // When the format came after the data, the file stands past the samples, so it is put
            // back at their start.
            if (FileRegistry::Seek(file, (long)dataOffset, 0) != 0) break;
            return;
        }
    }
    if (!haveFormat && error.empty()) error = "Failed to find 'fmt' subchunk\n";
    if (!haveData && error.empty()) error = "Failed to find 'data' subchunk\n";
    // Catches the case where both chunks were found but a seek failed, so that leaving the loop by
    // break is not taken for success.
    if (error.empty()) error = "Failed to find 'data' subchunk\n";
    // With this cleared, a later Release does not close a file that the caller closes itself.
    file = nullptr;
}

WavFileStream::WavFileStream(std::string path) : m_path(std::move(path)) {}

WavFileStream::~WavFileStream()
{
    Release();
}

void WavFileStream::Open()
{
    // The state comes first here too, since the answer can arrive before the call returns.
    m_state = StreamState::Opening;
    FileRegistry::Open(m_path.c_str(), this, &OnOpened, &OnFailed);
}

void WavFileStream::OnOpened(AudioFile* file, void* owner)
{
    WavFileStream* s = (WavFileStream*)owner;
    s->m_header = WavHeader{};
    s->m_header.Parse(file);
    if (!s->m_header.error.empty())
    {
        FileRegistry::Close(file);
        // The text is copied because SetError calls Release, which resets the header and with it
        // the string that would be passed.
        const std::string text = s->m_header.error;
        return s->SetError(text.c_str());
    }
    const WavHeader& h = s->m_header;
    s->m_info.sampleRate = (int32_t)h.sampleRate;
    s->m_info.channels = h.channels;
    s->m_state = StreamState::Open;
    s->m_info.duration = (double)h.dataSize / ((double)h.sampleRate * (double)h.blockAlign);
    s->m_source = file;
    // Lengths are counted in frames, and a trailing partial frame is dropped: 10 bytes at 4 bytes
    // a frame make 2 frames.
    s->m_sourceLength = s->m_length = s->m_loopEnd = h.dataSize / h.blockAlign;
}

void WavFileStream::OnFailed(void* owner)
{
    ((WavFileStream*)owner)->SetError("Failed to open file stream\n");
}

void WavFileStream::Release()
{
    // The header's file pointer marks ownership. Resetting the header clears it, so a second
    // Release, such as the destructor's after Close, does nothing.
    if (m_header.file) FileRegistry::Close(m_header.file);
    m_header = WavHeader{};
    m_source = nullptr;
}

void WavFileStream::Close()
{
    Release();
    m_state = StreamState::Closed;
}

void WavFileStream::SetError(const char* text)
{
    Release();
    m_state = StreamState::Failed;
    m_error = text ? text : "";
}

void WavFileStream::PositionFromFile()
{
    const long at = FileRegistry::Tell(m_header.file);
    // Works out the frame from the file offset: with samples from byte 44 and 4 bytes a frame,
    // offset 4044 is frame 1000. It needs a parsed header, as a reset one has no file to ask.
    m_position = ((int64_t)at - (int64_t)m_header.dataOffset) / m_header.blockAlign;
}

void WavFileStream::Decode(StreamBuffer& buffer)
{
    if (m_state != StreamState::Open) return;
    const uint64_t frameBytes = m_header.blockAlign;
    buffer.SetFormat(m_info.sampleRate, m_info.channels, m_header.bitsPerSample / 8);
    buffer.AddMarker(buffer.used / frameBytes, m_position);
    for (;;)
    {
        uint64_t room = buffer.FreeSpace();
        if (room < 1) return;
        // Before the loop start as well as inside the region: no read crosses
        // the loop end, or the frames past it would play once.
        if (m_looping && m_position < m_loopEnd)
            room = std::min<uint64_t>(room / frameBytes, (uint64_t)(m_loopEnd - m_position)) * frameBytes;
        // Reads are held to the data chunk, so chunks stored after the samples are not played as
        // sound. A seek past the end makes the difference negative; it then counts as nothing
        // left.
        const uint64_t left = (uint64_t)std::max<int64_t>(m_length - m_position, 0) * frameBytes;
        room = std::min(room, left);
        if (room == 0)
        {
            m_state = StreamState::Finished;
            return;
        }
        const size_t n = FileRegistry::Read(buffer.WritePointer(), 1, (size_t)room, m_header.file);
        // The header may announce more data than the file holds, so a read that yields nothing
        // also ends the sound.
        if (n == 0)
        {
            m_state = StreamState::Finished;
            return;
        }
        buffer.Advance(n);
        const int64_t before = m_position;
        PositionFromFile();
        if (m_looping && before < m_loopEnd && m_position >= m_loopEnd)
        {
            // Frame 1000 at 4 bytes a frame, with samples from byte 44, lies at byte 4044.
            const int64_t at = (int64_t)m_header.dataOffset + m_loopStart * (int64_t)frameBytes;
            if (at > LONG_MAX || FileRegistry::Seek(m_header.file, (long)at, 0) != 0)
                return SetError("Failed to seek in file stream\n");
            PositionFromFile();
            buffer.AddMarker(buffer.used / frameBytes, m_position);
        }
    }
}

void WavFileStream::Seek(double seconds)
{
    if (!IsOpen()) return;
    const int64_t target = Frames(seconds);
    if (target == m_position) return;
    const int64_t at = (int64_t)m_header.dataOffset + target * (int64_t)m_header.blockAlign;
    // A negative target is refused because it would land in the headers, which would then play as
    // samples.
    if (target < 0 || at > LONG_MAX || FileRegistry::Seek(m_header.file, (long)at, 0) != 0)
        return SetError("Failed to seek in file stream\n");
    PositionFromFile();
    RefreshFinished();
}

// =============================================================================
// [SECTION] host readers
// =============================================================================

ReaderStream::ReaderStream(std::string path, const AudioStreamReader* reader, int32_t sampleRate, int32_t channels,
                           double duration)
    : m_path(std::move(path)), m_reader(reader)
{
    // The host supplies these values and they are used as given. The reader is kept as a pointer,
    // so it must outlive the stream.
    m_info.sampleRate = sampleRate;
    m_info.channels = channels;
    m_info.duration = duration;
}

ReaderStream::~ReaderStream()
{
    Release();
}

void ReaderStream::Release()
{
    // Clearing the handle lets Close, SetError and the destructor all come through here while the
    // reader is closed once.
    if (m_handle) m_reader->close(m_handle);
    m_handle = nullptr;
}

void ReaderStream::Open()
{
    m_handle = m_reader->open(m_path.c_str(), m_info.sampleRate, m_info.channels);
    if (!m_handle) return SetError("Failed to open the stream's reader\n");
    // A length the file does not tell is open-ended: the reader's end decides.
    const int64_t frames = m_info.duration > 0.0 ? Frames(m_info.duration) : 0;
    // A duration under one frame truncates to 0 and counts as unknown too. Half of INT64_MAX
    // leaves room to add to a frame number without overflow.
    m_length = m_loopEnd = frames >= 1 ? frames : INT64_MAX / 2;
    m_position = 0;
    m_state = StreamState::Open;
}

void ReaderStream::Close()
{
    Release();
    m_state = StreamState::Closed;
}

void ReaderStream::SetError(const char* text)
{
    Release();
    m_state = StreamState::Failed;
    m_error = text ? text : "";
}

void ReaderStream::Decode(StreamBuffer& buffer)
{
    if (m_state != StreamState::Open) return;
    const uint64_t frameBytes = (uint64_t)m_info.channels * 2;
    buffer.SetFormat(m_info.sampleRate, m_info.channels, 2);
    buffer.AddMarker(buffer.used / frameBytes, m_position);
    for (;;)
    {
        // Room is counted in frames here, not bytes as in the other two decoders, because the
        // reader takes and returns frames.
        uint64_t room = buffer.FreeSpace() / frameBytes;
        if (m_looping && m_position < m_loopEnd) room = std::min<uint64_t>(room, (uint64_t)(m_loopEnd - m_position));
        room = std::min<uint64_t>(room, 1u << 20);
        if (room < 1) return;
        const int32_t n = m_reader->read(m_handle, (int16_t*)buffer.WritePointer(), (int32_t)room);
        if (n < 0) return SetError("The stream's reader failed\n");
        // The reader alone decides where the sound ends; the announced length is not compared
        // here.
        if (n == 0)
        {
            m_state = StreamState::Finished;
            return;
        }
        // A reader that reports more frames than it was asked for is held to the request, so the
        // buffer does not advance past its free space.
        const uint64_t got = std::min<uint64_t>((uint64_t)n, room);
        buffer.Advance(got * frameBytes);
        const int64_t before = m_position;
        m_position += (int64_t)got;
        if (m_looping && before < m_loopEnd && m_position >= m_loopEnd)
        {
            if (!m_reader->seek(m_handle, (double)m_loopStart / (double)m_info.sampleRate))
                return SetError("Failed to seek in the stream's reader\n");
            // The reader has no call that tells its position, so the loop start is taken as
            // reached once the seek succeeds.
            m_position = m_loopStart;
            buffer.AddMarker(buffer.used / frameBytes, m_position);
        }
    }
}

void ReaderStream::Seek(double seconds)
{
    if (!IsOpen()) return;
    // Times before the start become frame 0.
    const int64_t target = std::max<int64_t>(Frames(seconds), 0);
    if (target == m_position) return;
    // The time is rebuilt from the whole frame, so reader and m_position agree: 1.00001 s at 44100
    // Hz truncates to frame 44100 and is sent as 1.0 s.
    if (!m_reader->seek(m_handle, (double)target / (double)m_info.sampleRate))
        return SetError("Failed to seek in the stream's reader\n");
    m_position = target;
    RefreshFinished();
}
