// The device layer on the manual-pump test device: the process-wide error and
// the context's copy, the device queries, the source state table block by
// block, linked starts, offsets and loop points, buffer data checks, the free
// list, and a context that takes its sources and buffers with it.
#include "VXAL/src/Audio_Main.h"
#include "VXAL/src/Audio_Mixer.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Fixture with one open test device and one current context on it. Playback advances only when a
// test calls Pump, so a test can look at a source between two blocks and count exactly how many
// frames have gone by.
class DeviceLayer : public ::testing::Test
{
  protected:
    // The last error and the list of ended sources are read without naming a context, so leftovers
    // of an earlier test would show up in the first check of the next one. Both are emptied here,
    // the list in batches of 64 until a take returns none.
    void SetUp() override
    {
        AudioMixer_Create();
        device = vxalcOpenTestDevice(48000, AL_FORMAT_STEREO16);
        context = vxalcCreateContext(device);
        vxalcMakeContextCurrent(context);
        vxalGetError();
        int32_t drop[64];
        while (VXAL_TakeEndedSources(drop, 64) > 0)
        {
        }
    }
    // The context goes while its device is still open, so the device must be closed last.
    void TearDown() override
    {
        AudioMixer_Destroy();
        vxalcDestroyContext(context);
        vxalcCloseDevice(device);
    }
    // The -1 is not a state, so a query that fails and writes nothing ends in a mismatch and
    // cannot pass for a real answer.
    int32_t State(uint32_t s)
    {
        int32_t v = -1;
        vxalGetSourcei(s, AL_SOURCE_STATE, &v);
        return v;
    }
    // Gives what a waiting source will do once it can: AL_PLAYING while a start is pending, 0 when
    // nothing is held back.
    int32_t Held(uint32_t s)
    {
        int32_t v = -1;
        vxalGetSourcei(s, AL_HELD_STATE, &v);
        return v;
    }
    uint32_t Source()
    {
        uint32_t s = 0;
        vxalGenSources(1, &s);
        return s;
    }
    // A mono 16-bit buffer of frames frames at rate.
    uint32_t Buffer(uint32_t frames, int32_t rate = 48000)
    {
        uint32_t b = 0;
        vxalGenBuffers(1, &b);
        // Zeroed samples, two bytes for each 16-bit mono frame.
        void* data = calloc(frames, 2);
        vxalBufferData(b, AL_FORMAT_MONO16, data, (int32_t)frames * 2, rate);
        // No test frees the calloc block. The buffer is told that it owns the data it was just
        // given, so this has to come after vxalBufferData.
        vxalBufferOwnData(b);
        return b;
    }

  public:
    // Public because the step lambdas further down call it through a DeviceLayer pointer, which
    // protected access from the derived test class would not allow. The default block of 1600
    // frames is 1/30 s at 48000 Hz.
    void Pump(uint32_t frames = 1600) { vxalcTestDevicePump(device, frames); }

  protected:
    // Taking the names also removes them, so a second call reports only the sources that ended in
    // between.
    std::vector<int32_t> Ended()
    {
        int32_t names[64];
        int32_t n = VXAL_TakeEndedSources(names, 64);
        return std::vector<int32_t>(names, names + n);
    }

    ALCdevice_struct* device = nullptr;
    ALCcontext* context = nullptr;
};

TEST_F(DeviceLayer, AnErrorIsHandedOutOnceAndTheContextKeepsItsCopy)
{
    uint32_t s = Source();
    vxalSourcef(s, AL_GAIN, -1.0f);
    // Reading the error clears it, which is why the next read gives AL_NO_ERROR. The context's
    // copy is separate and survives both reads.
    EXPECT_EQ(vxalGetError(), AL_INVALID_VALUE);
    EXPECT_EQ(vxalGetError(), AL_NO_ERROR);
    EXPECT_EQ(vxalcGetContextError(context), AL_INVALID_VALUE);
    vxalSourcef(s, AL_GAIN, 0.5f);
    EXPECT_EQ(vxalcGetContextError(context), AL_INVALID_VALUE) << "a success does not clear it";
    // The last row is a code outside the known set: it gets a fallback text, not a null pointer.
    const std::pair<int32_t, const char*> names[] = {
        {0, "No error"},           {0xA001, "Invalid name"},      {0xA002, "Invalid enum"},
        {0xA003, "Invalid value"}, {0xA004, "Invalid operation"}, {0xA005, "Out of memory"},
        {0x1234, "Unknown error"},
    };
    for (const auto& [code, text] : names)
        EXPECT_STREQ(vxalGetErrorName(code), text);
}

TEST_F(DeviceLayer, DeviceQueriesAnswerOnlyWhatTheyKnow)
{
    EXPECT_STREQ(vxalcGetString(device, ALC_DEVICE_SPECIFIER), "VXOpenAL Device");
    // This query needs a device, while the capture list below is asked for with none and is
    // refused when a device is given.
    EXPECT_EQ(vxalcGetString(nullptr, ALC_DEVICE_SPECIFIER), nullptr);
    const char* list = vxalcGetString(nullptr, ALC_CAPTURE_DEVICE_SPECIFIER);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], '\0') << "no host capture table here: the list is only the empty name that ends it";
    EXPECT_EQ(vxalcGetString(device, ALC_CAPTURE_DEVICE_SPECIFIER), nullptr);
    // 77 is a marker: it shows whether the query wrote to the output. The count argument says how
    // many integers there is room for, so 0 must leave it untouched.
    int32_t out = 77;
    vxalcGetIntegerv(device, ALC_CAPTURE_SAMPLES, 0, &out);
    EXPECT_EQ(out, 77) << "a count of 0 leaves it";
    vxalcGetIntegerv(device, ALC_CAPTURE_SAMPLES, 1, &out);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(vxalGetError(), 0) << "the queries raise nothing";
}

// Follows one source through its whole life. The numbers rest on blocks of 1600 frames: a buffer
// of 4000 frames is at 1600 after the first block, at 3200 after the second, and runs out within
// the third.
TEST_F(DeviceLayer, ASourceGoesThroughWaitingPlayingStoppingAndStoppedBlockByBlock)
{
    const uint32_t s = Source();
    EXPECT_EQ(State(s), AL_INITIAL);
    // Playing without data is no error. The source waits and keeps the wish to play in its held
    // state, which drops to 0 once the data has arrived and a block has run.
    vxalSourcePlay(s);
    EXPECT_EQ(State(s), AL_WAITING);
    EXPECT_EQ(Held(s), AL_PLAYING);
    Pump();
    EXPECT_EQ(State(s), AL_WAITING) << "no data yet";
    const uint32_t b = Buffer(4000);
    vxalSourceQueueBuffers(s, 1, &b);
    Pump();
    EXPECT_EQ(State(s), AL_PLAYING);
    EXPECT_EQ(Held(s), 0);
    int32_t frames = 0;
    vxalGetSourcei(s, AL_SAMPLE_OFFSET, &frames);
    EXPECT_EQ(frames, 1600);
    // Setting the buffer of a playing source is refused.
    const uint32_t other = Buffer(10);
    vxalSourcei(s, AL_BUFFER, (int32_t)other);
    EXPECT_EQ(vxalGetError(), AL_INVALID_VALUE);
    vxalGetSourcei(s, AL_SAMPLE_OFFSET, &frames);
    EXPECT_EQ(frames, 1600);
    Pump();
    Pump();
    EXPECT_EQ(State(s), AL_STOPPED) << "the end of its data";
    // Running out of data puts the name on the ended list, just as a finished stop does below.
    EXPECT_EQ(Ended(), std::vector<int32_t>{(int32_t)s});

    // Stop at gain 0.5 fades out through STOPPING.
    vxalSourcei(s, AL_BUFFER, (int32_t)b);
    vxalSourcef(s, AL_GAIN, 0.5f);
    vxalSourcePlay(s);
    Pump();
    ASSERT_EQ(State(s), AL_PLAYING);
    int32_t flag = -1;
    // The flag tells the caller whether the source stopped at once: 0 means it is still fading, 1
    // that it is already stopped. One block is enough to finish this fade.
    vxalSourceStop(s, &flag);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(State(s), AL_STOPPING);
    vxalSourcef(s, AL_GAIN, 1.0f); // ignored while fading
    EXPECT_EQ(vxalGetError(), 0);
    // A fading source has not ended yet; its name is reported only after the block that completes
    // the fade.
    EXPECT_TRUE(Ended().empty());
    Pump();
    EXPECT_EQ(State(s), AL_STOPPED);
    EXPECT_EQ(Ended(), std::vector<int32_t>{(int32_t)s});

    // At gain 0 a stop is immediate.
    vxalSourcei(s, AL_BUFFER, (int32_t)b);
    vxalSourcePlay(s);
    vxalSourcef(s, AL_GAIN, 0.0f);
    Pump();
    flag = -1;
    vxalSourceStop(s, &flag);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(State(s), AL_STOPPED);
    // A stopped source's stop writes no flag.
    flag = -1;
    vxalSourceStop(s, &flag);
    EXPECT_EQ(flag, -1);
}

TEST_F(DeviceLayer, PauseAndStopMoveWaitingAndFadingSourcesAsTheirStatesSay)
{
    // 48000 frames last for 30 blocks, so no case below can stop merely by running out of data.
    const uint32_t b = Buffer(48000);
    struct Case
    {
        // Each case runs its steps on a fresh source, then compares both the state and the held
        // state. The lambdas capture nothing, as they must convert to plain function pointers, so
        // the source, buffer and fixture come in as arguments.
        const char* what;
        void (*steps)(uint32_t s, uint32_t b, DeviceLayer* t);
        int32_t state, held;
    } cases[] = {
        {"paused while waiting, data arrives: paused",
         [](uint32_t s, uint32_t b, DeviceLayer* t)
         {
             vxalSourcePlay(s);
             vxalSourcePause(s);
             vxalSourceQueueBuffers(s, 1, &b);
             t->Pump();
         },
         AL_PAUSED, 0},
        {"paused while playing, played again",
         [](uint32_t s, uint32_t b, DeviceLayer* t)
         {
             vxalSourcei(s, AL_BUFFER, (int32_t)b);
             vxalSourcePlay(s);
             t->Pump();
             vxalSourcePause(s);
             t->Pump();
             vxalSourcePlay(s);
         },
         AL_PLAYING, 0},
        {"a paused fade stays fading, unheard",
         [](uint32_t s, uint32_t b, DeviceLayer* t)
         {
             vxalSourcei(s, AL_BUFFER, (int32_t)b);
             vxalSourcePlay(s);
             t->Pump();
             // The default gain is audible, so this stop begins a fade. A block would normally
             // complete it, but the pause keeps the block from moving it on, and the source is
             // still STOPPING afterwards.
             vxalSourceStop(s, nullptr);
             vxalSourcePause(s);
             t->Pump();
         },
         AL_STOPPING, 0},
        {"stopped at once while waiting",
         [](uint32_t s, uint32_t, DeviceLayer*)
         {
             vxalSourcePlay(s);
             vxalSourceStopImmediate(s);
         },
         AL_STOPPED, 0},
        {"invalidated while playing: waits to resume",
         [](uint32_t s, uint32_t b, DeviceLayer* t)
         {
             vxalSourcei(s, AL_BUFFER, (int32_t)b);
             vxalSourcePlay(s);
             t->Pump();
             // Losing its buffers sends a playing source back to the same pair as a fresh play
             // without data: waiting, with the start held.
             vxalSourceInvalidateBuffers(s);
         },
         AL_WAITING, AL_PLAYING},
    };
    for (const Case& c : cases)
    {
        const uint32_t s = Source();
        c.steps(s, b, this);
        EXPECT_EQ(State(s), c.state) << c.what;
        EXPECT_EQ(Held(s), c.held) << c.what;
        // Ends this case's source so that it is not still active while the next case runs.
        vxalSourceStopImmediate(s);
    }
    vxalSourceInvalidateBuffers(9999);
    EXPECT_EQ(vxalGetError(), AL_INVALID_NAME);
}

TEST_F(DeviceLayer, LinkedSourcesStartOnlyTogether)
{
    const uint32_t a = Source(), b = Source();
    vxalSourcei(a, AL_LEADER, (int32_t)a);
    EXPECT_EQ(vxalGetError(), 0) << "its own name: no leader";
    vxalSourcei(b, AL_LEADER, (int32_t)a);
    // The unknown leader is refused and the earlier link to a stays in place, as the waiting below
    // shows.
    vxalSourcei(b, AL_LEADER, 4242);
    EXPECT_EQ(vxalGetError(), AL_INVALID_VALUE);
    const uint32_t data = Buffer(48000);
    // Two buffers are needed because one buffer can sit in only one queue.
    const uint32_t data2 = Buffer(48000);
    const uint32_t both[2] = {a, b};
    // Both are asked to play in one call, yet a has to wait although its own data is there: a
    // linked group starts when every member is ready.
    vxalSourcePlayv(2, both);
    vxalSourceQueueBuffers(a, 1, &data);
    Pump();
    EXPECT_EQ(State(a), AL_WAITING) << "b has no data yet";
    EXPECT_EQ(State(b), AL_WAITING);
    vxalSourceQueueBuffers(b, 1, &data2);
    Pump();
    EXPECT_EQ(State(a), AL_PLAYING);
    EXPECT_EQ(State(b), AL_PLAYING);
    // Stopping the leader leaves its group.
    vxalSourceStopImmediate(a);
    vxalSourcePause(b);
    EXPECT_EQ(State(b), AL_PAUSED);
}

TEST_F(DeviceLayer, OffsetsAndLoopPointsClampToTheBuffer)
{
    const uint32_t s = Source();
    // The rate differs from the device's 48000 on purpose: seconds must be converted with the
    // buffer's own rate.
    const uint32_t b = Buffer(50000, 44100);
    vxalSourcei(s, AL_BUFFER, (int32_t)b);
    vxalSourcePlay(s);
    Pump();
    // Pausing keeps the offset where the test puts it.
    vxalSourcePause(s);
    // 2 s is 88200 frames, beyond the 50000 in the buffer, so the offset is held at 50000.
    vxalSourcef(s, AL_SEC_OFFSET, 2.0f);
    float offset = 0;
    vxalGetSourcef(s, AL_SAMPLE_OFFSET, &offset);
    EXPECT_EQ(offset, 50000.0f) << "2 s at 44100 Hz is past the end";
    vxalSourcef(s, AL_SAMPLE_OFFSET, 22050.0f);
    vxalGetSourcef(s, AL_SEC_OFFSET, &offset);
    EXPECT_FLOAT_EQ(offset, 0.5f);

    struct Loop
    {
        double start, end;
        uint32_t loopStart, loopEnd;
    } loops[] = {
        {0.5, 1.0, 22050, 44100},
        {2.0, 0.0, 49999, 50000},  // start below the end; end 0 means the whole buffer
        {0.5, 0.25, 22050, 22051}, // an end before the start lands just after it
    };
    for (const Loop& l : loops)
    {
        // The 100 s are held at the buffer's 50000 frames. Without this step the end of the first
        // row, 44100, would still stand when the second row sets its start. In the third row 0.25
        // s is frame 11025, before the start at 22050, so the end becomes 22051 and the loop keeps
        // one frame.
        vxalSourced(s, AL_LOOP_END_SECONDS, 100.0); // reset to the whole buffer
        vxalSourced(s, AL_LOOP_START_SECONDS, l.start);
        vxalSourced(s, AL_LOOP_END_SECONDS, l.end);
        uint32_t start = 0, end = 0;
        vxalGetSourceLoop(s, &start, &end);
        EXPECT_EQ(start, l.loopStart) << l.start;
        EXPECT_EQ(end, l.loopEnd) << l.end;
    }
    vxalSourced(s, 0x1234, 1.0);
    EXPECT_EQ(vxalGetError(), AL_INVALID_ENUM);
}

TEST_F(DeviceLayer, BufferDataChecksItsNameFormatAndSize)
{
    uint32_t b = 0;
    vxalGenBuffers(1, &b);
    // 64 bytes cover the largest size below, 32.
    static uint8_t data[64];
    struct Case
    {
        uint32_t name;
        int32_t format, size, error;
    } cases[] = {
        {b, AL_FORMAT_MONO16, 3, AL_INVALID_VALUE},
        {b, AL_FORMAT_STEREO16, 6, AL_INVALID_VALUE},
        {b, 0x1204, 8, AL_INVALID_ENUM},
        {b, AL_FORMAT_MONO16, 0, AL_INVALID_VALUE},
        {0, AL_FORMAT_MONO16, 4, AL_INVALID_VALUE},
        {b + 7, AL_FORMAT_MONO16, 4, AL_INVALID_VALUE},
        {b, AL_FORMAT_STEREO_DOUBLE, 32, AL_NO_ERROR},
        {b, AL_FORMAT_MONO8, 5, AL_NO_ERROR},
    };
    for (const Case& c : cases)
    {
        vxalBufferData(c.name, c.format, data, c.size, 48000);
        EXPECT_EQ(vxalGetError(), c.error) << std::hex << c.format << " " << std::dec << c.size;
    }
    EXPECT_TRUE(vxalIsBuffer(b));
    EXPECT_FALSE(vxalIsBuffer(0));
    vxalDeleteBuffers(1, &b);
    EXPECT_FALSE(vxalIsBuffer(b));
}

// Deleting a source takes its name out of use, but the next request gets the same one back with
// its old property values. Whoever reuses a source must set each property it relies on, such as
// the pitch of 2 here.
TEST_F(DeviceLayer, AFreedSourceComesBackWithItsNameAndProperties)
{
    const uint32_t s = Source();
    vxalSourcef(s, AL_PITCH, 2.0f);
    vxalDeleteSources(1, &s);
    int32_t state = 0;
    vxalGetSourcei(s, AL_SOURCE_STATE, &state);
    EXPECT_EQ(vxalGetError(), AL_INVALID_NAME) << "off the list";
    const uint32_t again = Source();
    EXPECT_EQ(again, s);
    float pitch = 0;
    vxalGetSourcef(again, AL_PITCH, &pitch);
    EXPECT_EQ(pitch, 2.0f);
    EXPECT_EQ(Source(), s + 1) << "a new one takes the next name";
}

TEST_F(DeviceLayer, PropertiesRefuseValuesOutOfRangeAndUnknownParameters)
{
    const uint32_t s = Source();
    struct Case
    {
        int32_t param;
        float value;
        int32_t error;
    } floats[] = {
        {AL_PITCH, -0.1f, AL_INVALID_VALUE},
        {AL_MIN_GAIN, 1.5f, AL_INVALID_VALUE},
        {AL_CONE_INNER_ANGLE, 361.0f, AL_INVALID_VALUE},
        {AL_DOPPLER_FACTOR_SOURCE, 2.0f, AL_INVALID_VALUE},
        {AL_MAX_DISTANCE, 10.0f, AL_NO_ERROR},
        {AL_LOOPING, 1.0f, AL_INVALID_ENUM},
    };
    for (const Case& c : floats)
    {
        vxalSourcef(s, c.param, c.value);
        EXPECT_EQ(vxalGetError(), c.error) << std::hex << c.param;
    }
    struct ICase
    {
        int32_t param, value, error;
    } ints[] = {
        {AL_LOOPING, 2, AL_INVALID_VALUE},
        {AL_SOURCE_TYPE, 0x1031, AL_INVALID_VALUE},
        {AL_SOURCE_TYPE, AL_STATIC, 0},
        {AL_PITCH, 1, AL_INVALID_ENUM},
        {AL_NON_SPATIAL, 5, 0},
        {AL_DISTANCE_MODEL, 77, 0},
    };
    for (const ICase& c : ints)
    {
        vxalSourcei(s, c.param, c.value);
        EXPECT_EQ(vxalGetError(), c.error) << std::hex << c.param;
    }
    int32_t model = 0;
    vxalGetSourcei(s, AL_DISTANCE_MODEL, &model);
    EXPECT_EQ(model, 77);
    vxalGetSourcei(s, AL_SOURCE_STATE, nullptr);
    EXPECT_EQ(vxalGetError(), AL_INVALID_VALUE);
    vxalDistanceModel(0xD009);
    EXPECT_EQ(vxalGetError(), AL_INVALID_VALUE);
    vxalListenerf(AL_GAIN, -1.0f);
    EXPECT_EQ(vxalGetError(), AL_INVALID_VALUE);
    // An orientation is two vectors, so the three-float setter does not accept it.
    vxalListener3f(AL_ORIENTATION, 0, 0, 0);
    EXPECT_EQ(vxalGetError(), AL_INVALID_ENUM);
}

TEST_F(DeviceLayer, ADeletedBufferLeavesTheSourcesThatStillHeldIt)
{
    const uint32_t playing = Source(), streaming = Source(), other = Source();
    const uint32_t b = Buffer(48000);
    vxalSourcei(playing, AL_BUFFER, (int32_t)b);
    vxalSourcePlay(playing);
    Pump();
    ASSERT_EQ(State(playing), AL_PLAYING);
    uint32_t chunks[2] = {Buffer(1000), Buffer(1000)};
    vxalSourcei(streaming, AL_SOURCE_TYPE, AL_STREAMING);
    vxalSourceQueueBuffers(streaming, 2, chunks);
    // A buffer sits in one queue only.
    vxalSourceQueueBuffers(other, 1, chunks);
    int32_t queued = -1;
    vxalGetSourcei(other, AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 0);

    // The buffer is deleted while its source is playing. The source loses its only data and is
    // stopped after the next block, while the streaming source loses just one of two chunks.
    vxalDeleteBuffers(1, &b);
    vxalDeleteBuffers(1, &chunks[0]);
    vxalGetSourcei(streaming, AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 1);
    int32_t has = -1;
    vxalGetSourcei(streaming, AL_BUFFER, &has);
    EXPECT_EQ(has, 1) << "the next chunk is current";
    Pump(); // the mixer never meets the freed buffer
    EXPECT_EQ(State(playing), AL_STOPPED);
}

// Three chunks of 1000 frames against blocks of 1600: the first block ends 600 frames into the
// second chunk, the next one reaches 3200 and passes the end at 3000. Taking the names removes
// them, so the second take returns two and not three.
TEST_F(DeviceLayer, ProcessedBuffersOfAStreamingSourceAreRecordedInPlayOrder)
{
    const uint32_t s = Source();
    uint32_t bufs[3] = {Buffer(1000), Buffer(1000), Buffer(1000)};
    vxalSourcei(s, AL_SOURCE_TYPE, AL_STREAMING);
    vxalSourcei(s, AL_KEEP_PROCESSED, 1);
    vxalSourceQueueBuffers(s, 3, bufs);
    int32_t queued = 0;
    vxalGetSourcei(s, AL_BUFFERS_QUEUED, &queued);
    EXPECT_EQ(queued, 3);
    vxalSourcePlay(s);
    Pump(); // 1600 frames: the first buffer is done
    uint32_t done[4] = {};
    EXPECT_EQ(vxalTakeProcessedBuffers(s, done, 4), 1);
    EXPECT_EQ(done[0], bufs[0]);
    Pump(); // past the second and the third: the queue has run out
    EXPECT_EQ(vxalTakeProcessedBuffers(s, done, 4), 2);
    EXPECT_EQ(done[0], bufs[1]);
    EXPECT_EQ(done[1], bufs[2]);
    EXPECT_EQ(State(s), AL_STOPPED);
}
} // namespace
