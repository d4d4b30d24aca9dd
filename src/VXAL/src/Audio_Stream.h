// Decoder streams: an encoded source turned into blocks of PCM on request.
// VorbisMemoryStream reads an Ogg Vorbis image in memory (it neither copies nor
// owns it), VorbisFileStream and WavFileStream read a file through the file
// registry (Audio_Engine.h), ReaderStream through a reader the host hands in. Every stream knows its rate, channel count, length
// in frames and a loop region, seeks by time, and writes into a StreamBuffer
// whose markers say which stream frame each stretch of the block starts with.
//
// Vorbis output is signed 16-bit (Tremor, the integer decoder); WAV data keeps
// its own 8- or 16-bit layout. Images with more than two channels are refused
// when the stream opens: no device buffer format mixes them.
//
// A stream has no lock: it is created on the game thread and then used only by
// the decoder worker that owns its task. Owners Close a stream before they
// destroy it.
#pragma once
#include "VXAL/src/VXOpenAL/ALlayer.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AudioFile;
struct AudioStreamReader;
struct OggVorbis_File;

enum class StreamState : int32_t
{
    Closed = 0,
    Opening = 1,
    Open = 2,
    Finished = 3, // may return to Open (RefreshFinished)
    Failed = 4,
};

struct StreamInfo
{
    double duration = -1.0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
};

class CompressedAudioStream
{
  public:
    virtual ~CompressedAudioStream() = default;
    virtual void Open() = 0;
    virtual void Close() = 0;
    virtual void SetError(const char* text) = 0;
    // Fills the block's free space unless the stream ends or fails first.
    virtual void Decode(StreamBuffer& buffer) = 0;
    virtual void Seek(double seconds) = 0;

    // Loop points in seconds, clamped into the stream (see the .cpp).
    void SetLooping(bool looping);
    void SetLoopStart(double seconds);
    void SetLoopEnd(double seconds);
    StreamState GetState() const { return m_state; }
    const std::string& GetErrorText() const { return m_error; }
    bool IsOpen() const { return m_state == StreamState::Open || m_state == StreamState::Finished; }
    bool InLoopRegion() const { return m_loopStart <= m_position && m_position < m_loopEnd; }
    // Finished goes back to Open when there is more to decode.
    void RefreshFinished();

    const StreamInfo& Info() const { return m_info; }
    int64_t Length() const { return m_length; }
    int64_t Position() const { return m_position; }
    int64_t LoopStart() const { return m_loopStart; }
    int64_t LoopEnd() const { return m_loopEnd; }
    bool Looping() const { return m_looping; }

    // The decoder's memory callbacks (public for the decoder and the tests).
    static size_t MemoryRead(void* destination, size_t size, size_t count, void* stream);
    static int MemorySeek(void* stream, int64_t offset, int whence);
    static int MemoryClose(void* stream);
    static long MemoryTell(void* stream);

  protected:
    int64_t Frames(double seconds) const;

    void* m_source = nullptr; // image start, or the open AudioFile
    int64_t m_sourceLength = 0;
    int64_t m_length = 0;
    int64_t m_readPosition = 0;
    int64_t m_position = 0;
    int64_t m_loopStart = 0;
    int64_t m_loopEnd = 0;
    bool m_looping = false;
    StreamInfo m_info;
    StreamState m_state = StreamState::Closed;
    std::string m_error;
};

class VorbisStream : public CompressedAudioStream
{
  public:
    VorbisStream();
    ~VorbisStream() override;
    void Close() override;
    void SetError(const char* text) override;
    void Decode(StreamBuffer& buffer) override;
    void Seek(double seconds) override;

  protected:
    // Fills the info from the opened decoder; false (the stream Failed) when a
    // check fails.
    bool FillInfo();
    void Release();
    virtual bool IsMemory() const { return false; }
    OggVorbis_File* m_file;
};

class VorbisMemoryStream : public VorbisStream
{
  public:
    VorbisMemoryStream(const void* image, uint32_t size);
    void Open() override;
    bool IsMemory() const override { return true; }

    static void GetInfo(const void* image, uint32_t size, StreamInfo* info);
    // The whole image as one standalone block the caller owns (its data came
    // from the allocator hook); null, after a logged message, on failure.
    static StreamBuffer* DecodeAll(const void* image, uint32_t size, const char* name = nullptr);
};

class VorbisFileStream : public VorbisStream
{
  public:
    explicit VorbisFileStream(std::string path);
    void Open() override;
    static void GetInfo(const char* path, StreamInfo* info);

  private:
    static void OnOpened(AudioFile* file, void* owner);
    static void OnFailed(void* owner);
    std::string m_path;
};

struct WavHeader
{
    uint32_t riffId = 0, riffSize = 0, waveId = 0;
    uint16_t formatTag = 0, channels = 0;
    uint32_t sampleRate = 0, byteRate = 0;
    uint16_t blockAlign = 0, bitsPerSample = 0;
    uint32_t dataSize = 0;
    uint32_t dataOffset = 0;
    AudioFile* file = nullptr;
    std::string error;

    // Leaves the file at the first byte of the data on success; on failure the
    // error text is set and file is null (the caller closes the file).
    void Parse(AudioFile* file);
    bool ParseFormat();
};

class WavFileStream : public CompressedAudioStream
{
  public:
    explicit WavFileStream(std::string path);
    ~WavFileStream() override;
    void Open() override;
    void Close() override;
    void SetError(const char* text) override;
    void Decode(StreamBuffer& buffer) override;
    void Seek(double seconds) override;
    static void GetInfo(const char* path, StreamInfo* info);

  private:
    static void OnOpened(AudioFile* file, void* owner);
    static void OnFailed(void* owner);
    void Release();
    void PositionFromFile();
    std::string m_path;
    WavHeader m_header;
};

// A file read by the host's reader (VXAL_StreamCreateWithReader): signed 16-bit
// frames in the shape the stream was made with.
class ReaderStream : public CompressedAudioStream
{
  public:
    ReaderStream(std::string path, const AudioStreamReader* reader, int32_t sampleRate, int32_t channels,
                 double duration);
    ~ReaderStream() override;
    void Open() override;
    void Close() override;
    void SetError(const char* text) override;
    void Decode(StreamBuffer& buffer) override;
    void Seek(double seconds) override;

  private:
    void Release();
    std::string m_path;
    const AudioStreamReader* m_reader;
    void* m_handle = nullptr;
};

// The decoder's text for a result code.
const char* VorbisErrorText(int code);
// Opens the file, tells an Ogg stream ("OggS") from a WAV file by its first
// bytes and reads its header with the matching reader. False, with the reason
// in error, when it cannot be opened (or its open is not answered before this
// returns) or its header is refused.
bool Stream_ProbeFile(const char* path, bool* isOgg, StreamInfo* info, std::string* error);
