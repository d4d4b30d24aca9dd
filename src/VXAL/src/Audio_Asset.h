// Sound assets inside the library: the four asset tables, the audio groups'
// records, preparation of an asset's data into a device buffer, and the gain
// fader that assets, voices and emitters share.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AudioStreamReader;

// A gain that can move to a target over wall-clock milliseconds. Faders that
// are moving sit in one list that the tick advances; a fader leaves it when it
// arrives or is destroyed.
struct GainFader
{
    float current = 1.0f;
    float start = 1.0f;
    float target = 1.0f;
    float delta = 0.0f;
    int64_t startTime = 0;
    int64_t endTime = 0;
    float rate = 0.0f;
    GainFader* next = nullptr;

    GainFader() = default;
    explicit GainFader(float value) : current(value), start(value), target(value) {}
    GainFader(const GainFader&) = delete;
    GainFader& operator=(const GainFader&) = delete;
    ~GainFader();
    // Below 1 ms the value is taken at once.
    void Start(int32_t durationMs, float value);
    void Jump(float value) { Start(0, value); }
    // False once the fader has arrived.
    bool Update(int64_t now);
};
// Advances every moving fader to the steady-clock time now.
void GainFader_UpdateAll(int64_t now);
bool GainFader_IsMoving(const GainFader* fader);

struct AudioAsset
{
    std::string name;
    GainFader gain{1.0f};
    float pitch = 1.0f;
    double loopStart = 0.0;
    double loopEnd = 0.0;
    const uint8_t* audioData = nullptr; // u32 size, then the bytes
    int32_t bufferIndex = -1;
    int32_t groupDataIndex = -1;
    int32_t alBuffer = -1;
    bool streamedFromFile = false;
    bool decodeWhilePlaying = false;
    bool decodeIntoMemory = false;
    bool placeholder = false;
    bool compressed = false; // Ogg Vorbis data or file (else WAV)
    // A streamed file whose signature has been read (its reader follows it,
    // whatever the sound's kind says).
    bool probed = false;
    const uint8_t* data = nullptr;
    uint32_t dataSize = 0;
    std::string filePath;
    double duration = -1.0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    float startPosition = 0.0f;
    int32_t groupId = 0;
    bool isQueue = false;
    // Buffer sounds and play queues (the script-audio file): the script buffer a
    // buffer sound reads, the queue a block belongs to, a queue's sample format,
    // its events flag and its current voice.
    int32_t sourceBufferId = -1;
    int32_t ownerQueue = -1;
    int32_t sampleFormat = 0;
    bool queueEvents = false;
    int32_t queueVoice = -1;
    // A stream whose samples the host's reader hands over (filePath names the file).
    const AudioStreamReader* reader = nullptr;
};

// The asset a handle names (sounds, buffer sounds 100000+, queues 200000+,
// streams 300000+), or null.
AudioAsset* Audio_GetAsset(int32_t handle);
// The stream table (ids from 300000): a new record takes the first empty entry;
// its id, or -1 when the table is full. Remove empties the entry (false when it
// held nothing).
int32_t Audio_StreamAdd(std::unique_ptr<AudioAsset> asset);
bool Audio_StreamRemove(int32_t id);
// The sound table's size (indices 0 .. size - 1, empty slots included).
int32_t Audio_SoundTableSize();
// The buffer sound (100000+) and queue (200000+) tables: entries are nulled,
// never removed.
std::vector<std::unique_ptr<AudioAsset>>& Audio_BufferSoundTable();
std::vector<std::unique_ptr<AudioAsset>>& Audio_QueueTable();
// Turns the data of every sound of the group into device buffers.
void Audio_PrepareGroup(int32_t group);
// Whether a group's data is loaded, as the runner's audio groups answer it (they
// guard the library's state and report what it refuses). The runner stands above
// the library, so Files/Audio/Audio_Group.cpp fills this in before main; left
// empty, the library's own group state answers (AudioGroup_IsLoaded).
struct AudioGroupLoadedQuery
{
    bool (*isLoaded)(int32_t group) = nullptr;
};
extern AudioGroupLoadedQuery g_AudioGroupLoadedQuery;
// The name the audio builtins on main call (from before groups had files of their
// own): the gain forwards to AudioGroup_Gain.
float Audio_GroupGain(int32_t group);
void Audio_Prepare(AudioAsset* asset);
void Audio_FreeALBuffer(AudioAsset* asset);
// Device buffers go with the device: every asset forgets its buffer.
void Audio_FreeAllBuffers();
// Every table emptied (the runner's restart and the tests).
void Audio_ClearAssets();
