// VXOpenAL, the audio library's device layer, shaped after the OpenAL 1.1 API
// (its enum values and meanings, with the additions below): one output device,
// one context per device holding the listener, the sources and the buffers, and
// a process-wide error code.
//
// Additions: sources WAITING for data (the held state says what they become
// when it arrives) and STOPPING (fading out to gain 0), stop without a fade,
// per-source distance model and doppler factor, a non-spatial flag, a listener
// mask, an output bus, a stream feeding a streaming source, sources linked to
// start together, loop points in seconds and per-source records of finished
// buffers.
//
// Errors: every failing call writes its code to the process-wide error and to
// the current context's copy; vxalGetError hands the process-wide one out once
// (an atomic exchange: the render thread raises errors too). The context keeps
// its copy. Every source and buffer call holds the context lock (recursive) for
// its whole body; the mixer holds it while it walks the sources.
//
// Output devices: vxalcOpenDevice tries the host's output (vxalcSetHostOutput)
// and falls back to the null device, which mixes whole blocks on its own thread
// paced by the steady clock; a host that chose no output (vxalcChooseNullDevice)
// gets the null device without the fallback's notices. vxalcOpenTestDevice makes a device that mixes only
// when a test pumps it.
#pragma once
#include <cstddef>
#include <cstdint>

struct ALCdevice_struct;
struct ALCcontext;
struct MixerBus;
struct StreamBuffer;

// ---- errors ------------------------------------------------------------------------
enum : int32_t
{
    AL_NO_ERROR = 0,
    AL_INVALID_NAME = 0xA001,
    AL_INVALID_ENUM = 0xA002,
    AL_INVALID_VALUE = 0xA003,
    AL_INVALID_OPERATION = 0xA004,
    AL_OUT_OF_MEMORY = 0xA005,
};

// ---- source parameters, states and types ----------------------------------------------
enum : int32_t
{
    AL_SOURCE_RELATIVE = 0x202,
    AL_CONE_INNER_ANGLE = 0x1001,
    AL_CONE_OUTER_ANGLE = 0x1002,
    AL_PITCH = 0x1003,
    AL_POSITION = 0x1004,
    AL_DIRECTION = 0x1005,
    AL_VELOCITY = 0x1006,
    AL_LOOPING = 0x1007,
    AL_BUFFER = 0x1009,
    AL_GAIN = 0x100A,
    AL_MIN_GAIN = 0x100D,
    AL_MAX_GAIN = 0x100E,
    AL_ORIENTATION = 0x100F,
    AL_SOURCE_STATE = 0x1010,
    AL_BUFFERS_QUEUED = 0x1015,
    AL_BUFFERS_PROCESSED = 0x1016,
    AL_LOOP_START_SECONDS = 0x1018,
    AL_LOOP_END_SECONDS = 0x1019,
    AL_HELD_STATE = 0x101C,
    AL_REFERENCE_DISTANCE = 0x1020,
    AL_ROLLOFF_FACTOR = 0x1021,
    AL_CONE_OUTER_GAIN = 0x1022,
    AL_MAX_DISTANCE = 0x1023,
    AL_SEC_OFFSET = 0x1024,
    AL_SAMPLE_OFFSET = 0x1025,
    AL_BYTE_OFFSET = 0x1026,
    AL_SOURCE_TYPE = 0x1027,
    AL_OUTPUT_BUS = 0x102A,
    AL_STREAM = 0x102B,
    AL_LEADER = 0x102C,
    AL_KEEP_PROCESSED = 0x102D,
    // The voice a source plays for (0: none): a stop reports it with the
    // source's name, so an end is never counted against the next voice.
    AL_VOICE_TAG = 0x102E,
    AL_DOPPLER_FACTOR_SOURCE = 0xC000,
    AL_DISTANCE_MODEL = 0xD000,
    AL_NON_SPATIAL = 0xE000,

    AL_INITIAL = 0x1011,
    AL_PLAYING = 0x1012,
    AL_PAUSED = 0x1013,
    AL_STOPPED = 0x1014,
    AL_WAITING = 0x101A,
    AL_STOPPING = 0x101B,

    AL_STATIC = 0x1028,
    AL_STREAMING = 0x1029,
    AL_UNDETERMINED = 0x1030,

    AL_INVERSE_DISTANCE = 0xD001,
    AL_INVERSE_DISTANCE_CLAMPED = 0xD002,
    AL_LINEAR_DISTANCE = 0xD003,
    AL_LINEAR_DISTANCE_CLAMPED = 0xD004,
    AL_EXPONENT_DISTANCE = 0xD005,
    AL_EXPONENT_DISTANCE_CLAMPED = 0xD006,

    AL_FORMAT_MONO8 = 0x1100,
    AL_FORMAT_MONO16 = 0x1101,
    AL_FORMAT_STEREO8 = 0x1102,
    AL_FORMAT_STEREO16 = 0x1103,
    AL_FORMAT_MONO_FLOAT32 = 0x10010,
    AL_FORMAT_STEREO_FLOAT32 = 0x10011,
    AL_FORMAT_MONO_DOUBLE = 0x10012,
    AL_FORMAT_STEREO_DOUBLE = 0x10013,

    ALC_DEVICE_SPECIFIER = 0x1005,
    ALC_CAPTURE_DEVICE_SPECIFIER = 0x310,
    ALC_CAPTURE_SAMPLES = 0x312,
};

// Channels and bytes per sample of a format; 0 for a format without a shape.
int32_t FormatChannels(int32_t format);
int32_t FormatBytes(int32_t format);

// ---- configuration -------------------------------------------------------------------------
// The device layer's settings by section (null: the general one) and key: what
// the host sets (the runner: options.ini, section "iOS") and the layer looks up
// when it opens a device ("layout", InitPanning). A null or empty value removes
// the key, a null key every setting; the lookup gives the default for a key
// that is not set.
void vxalcSetConfigString(const char* section, const char* key, const char* value);
const char* ConfigLookupString(const char* section, const char* key, const char* fallback);

// ---- devices and contexts -------------------------------------------------------------------
// The host's audio output: the hardware device's backend. open starts pulling
// (render fills frames of interleaved samples in the device format) or returns
// false; null table: no hardware output.
struct VXALHostOutput
{
    const char* name;
    bool (*open)(uint32_t frequency, int32_t channels, int32_t bytesPerSample,
                 void (*render)(void* user, void* out, uint32_t frames), void* user);
    void (*close)();
    void (*pause)();
    void (*resume)();
    // Optional: the hardware's rate and channel count, asked before open; true
    // makes the device render 32-bit float in that shape.
    bool (*shape)(uint32_t* frequency, int32_t* channels);
};
void vxalcSetHostOutput(const VXALHostOutput* output);
// The null device by choice (a headless run): the next opens take it at once,
// without the notices of a device that failed. vxalcSetHostOutput undoes it.
void vxalcChooseNullDevice();

// A tap on the null device: each block it mixes, with the host clock's reading
// (microseconds) that made the block due, its frame count and its shape. Null
// removes it. Tests dump the blocks of a headless run through it.
using VXALNullTap = void (*)(void* user, int64_t clockMicros, const void* data, uint32_t frames, uint32_t frequency,
                             int32_t channels, int32_t bytesPerSample);
void vxalcSetNullDeviceTap(VXALNullTap tap, void* user);

// The host's audio input: s16 mono at the hardware rate (open writes it) pushed
// to deliver from any thread while started. devices: NUL-terminated names ended
// by an empty one. Null table: no capture devices.
struct VXALHostCapture
{
    const char* name;
    const char* (*devices)();
    void* (*open)(const char* device, uint32_t* rate, void (*deliver)(void* user, const int16_t* samples, uint32_t frames),
                  void* user);
    bool (*start)(void* stream);
    void (*stop)(void* stream);
    void (*close)(void* stream);
};
void vxalcSetHostCapture(const VXALHostCapture* capture);

// Capture devices: 16000 Hz mono s16 into a ring of 32000 bytes, whatever rate,
// format and size are asked for. Close stops capture and leaves the device able
// to start again; destroy releases it.
ALCdevice_struct* vxalcCaptureOpenDevice(const char* name, uint32_t rate, int32_t format, int32_t size);
int32_t vxalcCaptureCloseDevice(ALCdevice_struct* device);
void vxalcCaptureStart(ALCdevice_struct* device);
void vxalcCaptureSamples(ALCdevice_struct* device, void* destination, int32_t samples);
void vxalcCaptureDestroy(ALCdevice_struct* device);
// Whether the capture device reached its host stream.
bool vxalcCaptureIsInitialised(ALCdevice_struct* device);
// The capture's reduction to 16000 Hz of an input given whole (tests): output
// samples written to out (at most capacity). A capture device reduces its
// deliveries as one input from its start.
uint32_t vxalcCaptureDecimate(const int16_t* in, uint32_t frames, double ratio, int16_t* out, uint32_t capacity);

ALCdevice_struct* vxalcOpenDevice();
int32_t vxalcCloseDevice(ALCdevice_struct* device);
ALCcontext* vxalcCreateContext(ALCdevice_struct* device);
int32_t vxalcMakeContextCurrent(ALCcontext* context);
ALCcontext* vxalcGetCurrentContext();
void vxalcDestroyContext(ALCcontext* context);
ALCdevice_struct* vxalcGetContextsDevice(ALCcontext* context);
void vxalcSetContextsDevice(ALCcontext* context, ALCdevice_struct* device);
void vxalcDeviceSuspend();
void vxalcDeviceResume();
void vxalcGetIntegerv(ALCdevice_struct* device, int32_t param, int32_t count, int32_t* out);
const char* vxalcGetString(ALCdevice_struct* device, int32_t param);

// The device's output shape: frequency (Hz), AL format, null-device block size.
uint32_t vxalcDeviceFrequency(ALCdevice_struct* device);
int32_t vxalcDeviceFormat(ALCdevice_struct* device);
uint32_t vxalcDeviceUpdateSize(ALCdevice_struct* device);
// Whether the device is the null device (the fallback without hardware output).
bool vxalcDeviceIsNull(ALCdevice_struct* device);
// Mixes the blocks the steady clock says are due now on the calling thread (the
// null device; nothing for others); the null thread does the same between its
// sleeps, so the blocks mixed by any moment depend only on the clock. Returns
// the blocks mixed.
int32_t vxalcDeviceMixDue(ALCdevice_struct* device);

// The manual-pump device: a null device without thread. Pump mixes frames into
// the kept output (MixDevice, then UpdateSources) and returns it.
ALCdevice_struct* vxalcOpenTestDevice(uint32_t frequency = 48000, int32_t format = AL_FORMAT_STEREO16);
const void* vxalcTestDevicePump(ALCdevice_struct* device, uint32_t frames);

int32_t vxalGetError();
const char* vxalGetErrorName(int32_t code);
// Reads and clears the device layer's error; logs the report when there was one.
int32_t VXAL_CheckDeviceError(const char* operation, const char* file, const char* function, int line);
#define VXAL_CHECK_DEVICE(operation, function)                                                               \
    VXAL_CheckDeviceError(operation, "VXAL/src/Audio_Main", function, __LINE__)
// The context's copy of the last error (kept by vxalGetError).
int32_t vxalcGetContextError(ALCcontext* context);
void vxalSetPlayMask(int32_t mask);

// ---- sources ------------------------------------------------------------------------------------
void vxalGenSources(int32_t count, uint32_t* names);
void vxalDeleteSources(int32_t count, const uint32_t* names);
void vxalSourcePlay(uint32_t name);
void vxalSourcePlayv(int32_t count, const uint32_t* names);
void vxalSourcePause(uint32_t name);
void vxalSourcePausev(int32_t count, const uint32_t* names);
void vxalSourceStop(uint32_t name, int32_t* stopped);
void vxalSourceStopv(int32_t count, const uint32_t* names, int32_t* stopped);
void vxalSourceStopImmediate(uint32_t name);
void vxalSourceStopImmediatev(int32_t count, const uint32_t* names);
void vxalSourceSetMask(uint32_t name, int32_t mask);
void vxalSourceQueueBuffers(uint32_t name, int32_t count, const uint32_t* buffers);
void vxalSourceInvalidateBuffers(uint32_t name);
void vxalSourcei(uint32_t name, int32_t param, int32_t value);
void vxalSourcef(uint32_t name, int32_t param, float value);
void vxalSource3f(uint32_t name, int32_t param, float x, float y, float z);
void vxalSourced(uint32_t name, int32_t param, double value);
void vxalSourcePointer(uint32_t name, int32_t param, void* pointer);
void vxalGetSourcei(uint32_t name, int32_t param, int32_t* out);
void vxalGetSourcef(uint32_t name, int32_t param, float* out);
// The buffer names the source has finished with since the last call, in play
// order (sources with keep-processed set); the caller holds the context lock.
int32_t vxalTakeProcessedBuffers(uint32_t name, uint32_t* out, int32_t capacity);

// ---- buffers ----------------------------------------------------------------------------------------
void vxalGenBuffers(int32_t count, uint32_t* names);
void vxalDeleteBuffers(int32_t count, const uint32_t* names);
bool vxalIsBuffer(uint32_t name);
void vxalBufferData(uint32_t name, int32_t format, const void* data, int32_t size, int32_t rate);
// How often a streaming source has run out of queued data while its stream was
// still decoding (it waited), since the process started.
uint64_t vxalGetStreamUnderruns();
// A decoded chunk's used bytes into its own device buffer (the chunk's index),
// with the chunk's markers.
void vxalBufferDataFromChunk(const StreamBuffer* chunk);
void vxalBufferOwnData(uint32_t name);
void vxalBufferSetName(uint32_t name, const char* text);
// The loop points (frames) a source plays its current buffer with (0, 0 without one).
void vxalGetSourceLoop(uint32_t name, uint32_t* loopStart, uint32_t* loopEnd);

// ---- listener and distance model ---------------------------------------------------------------------
void vxalListenerf(int32_t param, float value);
void vxalListener3f(int32_t param, float x, float y, float z);
void vxalListenerfv(int32_t param, const float* values);
void vxalGetListenerfv(int32_t param, float* values);
void vxalDistanceModel(int32_t model);
int32_t vxalGetDistanceModel();

// A bus that is going: the sources and the fading tails that play into it play
// into the main bus.
void vxalForgetBus(MixerBus* bus);

// ---- the context lock, for library code that walks sources ------------------------------------------
void vxalLockContext();
void vxalUnlockContext();
