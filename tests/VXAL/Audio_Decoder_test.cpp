// Background decoding on the manual-pump device: a decoded stream renders as
// oggdec's samples through its queue and source, a loop repeats across buffer
// boundaries with the source's position following the markers, threading
// mode 0 and four worker threads render the same blocks, and the task and pool
// rules: load-balanced assignment, the message protocol with its warning and
// error, failed opens, the end of data and a seek back, the pause handshake.
#include "VXAL/StreamFixtures.h"
#include "VXAL/src/Audio_BufferQueue.h"
#include "VXAL/src/Audio_Decoder.h"
#include "VXAL/src/Audio_Engine.h"
#include "VXAL/src/Audio_Mixer.h"
#include "VXAL/src/Audio_Stream.h"
#include "VXAL/src/VXOpenAL/ALinternal.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Capture appends to this and SetUp empties it, so a test sees its own lines. Each entry is the
// level, a space and the text with its newline, as in "3 Warning: ...\n".
std::vector<std::string> g_logged;
void Capture(int32_t level, const char* text, const char*)
{
    g_logged.push_back(std::to_string(level) + " " + text);
}
const AudioLoggerHooks kCapture{Capture};

// Each test gets a mixer, a test device and a current context, but no engine: the test calls
// Engine(mode) itself, because the threading mode has to be chosen before the engine's pool is
// used.
class AudioDecoders : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(streamfix::Dir().empty());
        g_logged.clear();
        VXAL_SetLogger(&kCapture);
        VXAL_SetFileSystem(nullptr);
        AudioMixer_Create();
        // The rate is that of mono.ogg and the format is one float per frame, so output index i
        // can be compared directly with reference index i.
        device = vxalcOpenTestDevice(44100, AL_FORMAT_MONO_FLOAT32);
        context = vxalcCreateContext(device);
        vxalcMakeContextCurrent(context);
        image = streamfix::Read("mono.ogg");
        ref = streamfix::Reference("mono");
    }
    void TearDown() override
    {
        // The engine goes first, while the context its sources and buffers live in is still
        // current; the context, the device and the mixer follow in the reverse order of SetUp.
        AudioEngine_Destroy();
        // The decoding config outlives the engine, so the default is put back or the next test
        // would inherit this one's threading mode.
        AudioEngine_SetDecodingConfig(DecodingConfig{});
        vxalcMakeContextCurrent(nullptr);
        vxalcDestroyContext(context);
        vxalcCloseDevice(device);
        AudioMixer_Destroy();
        VXAL_SetLogger(nullptr);
    }
    // Sets the config before asking for the engine, so that the pool has the wanted mode. A failed
    // assertion here leaves this helper, not the test that called it.
    static void Engine(int32_t mode)
    {
        AudioEngine_SetDecodingConfig(DecodingConfig{mode});
        ASSERT_TRUE(AudioEngine_Get());
    }
    DecoderPool& Pool() { return *AudioEngine_DecoderPoolSlot(); }
    // Builds a task that decodes the in-memory image into a queue from the engine's pool. With a
    // source, the queue is also attached to it for playback. With source 0 the task has no
    // consumer: nothing drains its buffers or lets go of the queue unless the test does.
    std::unique_ptr<DecodingTask> Task(int32_t voice, uint32_t source = 0)
    {
        BufferQueue* q = AudioEngine_TakeQueue();
        if (source) vxalSourcePointer(source, AL_STREAM, q);
        return std::make_unique<DecodingTask>(std::make_unique<VorbisMemoryStream>(image.data(), (uint32_t)image.size()),
                                              q, voice);
    }
    uint32_t StreamingSource()
    {
        uint32_t s = 0;
        vxalGenSources(1, &s);
        vxalSourcei(s, AL_SOURCE_TYPE, AL_STREAMING);
        // Non-spatial, so that no position or distance changes the samples that are compared with
        // the reference.
        vxalSourcei(s, AL_NON_SPATIAL, 1);
        return s;
    }
    int32_t State(uint32_t s)
    {
        int32_t v = -1;
        vxalGetSourcei(s, AL_SOURCE_STATE, &v);
        return v;
    }
    // Blocks of the device until the source stops; before each block the
    // decoders have filled every buffer they can (a pass in mode 0, a wait for
    // the workers in mode 1).
    std::vector<float> Render(uint32_t source, BufferQueue* q, size_t maxFrames, std::vector<float>* offsets = nullptr)
    {
        std::vector<float> out;
        vxalSourcePlay(source);
        // Output grows in whole blocks and may pass maxFrames: a limit of 120000 gives 118 blocks,
        // which is 120832 frames.
        while (out.size() < maxFrames)
        {
            if (Pool().Config().threadingMode == 0)
                Pool().ProcessAll();
            else
            {
                // The deadline turns a stuck worker into a failed comparison instead of a hanging
                // test.
                const auto give = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                // A buffer the worker is still decoding is not on the source yet.
                while ((q->FreeCount() > 0 || q->DecodingCount() > 0) &&
                       (q->GetState() & BufferQueue::State_EndOfStream) == 0 && std::chrono::steady_clock::now() < give)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            const float* p = (const float*)vxalcTestDevicePump(device, 1024);
            out.insert(out.end(), p, p + 1024);
            if (offsets)
            {
                float seconds = 0;
                vxalGetSourcef(source, AL_SEC_OFFSET, &seconds);
                offsets->push_back(seconds);
            }
            // Checked after the block has been stored, so the block in which the sound ends is
            // kept, including the silence that follows the last sample.
            if (State(source) == AL_STOPPED) break;
        }
        return out;
    }
    bool Logged(const std::string& line) const
    {
        for (const std::string& l : g_logged)
            if (l == line) return true;
        return false;
    }

    ALCdevice_struct* device = nullptr;
    ALCcontext* context = nullptr;
    // The encoded file, which the tasks decode; ref holds oggdec's 16-bit samples of the same
    // sound, divided by 32768 wherever they are compared with float output.
    std::vector<uint8_t> image;
    std::vector<int16_t> ref;
};

TEST_F(AudioDecoders, ADecodedStreamRendersOggdecsSamplesAndReturnsItsQueue)
{
    Engine(0);
    const uint32_t s = StreamingSource();
    auto task = Task(1, s);
    // The queue pointer is fetched before the task is moved into the pool, since the local pointer
    // is empty afterwards.
    BufferQueue* q = task->Queue();
    Pool().AddTask(std::move(task));
    // The limit lies far beyond the 50000 frames of the sound, so the loop is meant to end because
    // the source stops.
    const std::vector<float> out = Render(s, q, 200000);
    ASSERT_GE(out.size(), ref.size());
    float worst = 0;
    size_t where = 0;
    // The device's step past the very last frame finds no partner frame.
    for (size_t i = 0; i + 1 < ref.size(); ++i)
        if (std::fabs(out[i] - (float)ref[i] / 32768.0f) > worst)
        {
            worst = std::fabs(out[i] - (float)ref[i] / 32768.0f);
            where = i;
        }
    // Four steps of a 16-bit sample are allowed between the float output and oggdec's rounded
    // integers.
    EXPECT_LE(worst, 4.0f / 32768.0f) << "at frame " << where;
    for (size_t i = ref.size(); i < out.size(); ++i)
        ASSERT_EQ(out[i], 0.0f) << "silence after the end, " << i;
    EXPECT_EQ(State(s), AL_STOPPED);
    // The source stopped in the last pumped block, after that block's decoding pass. One more pass
    // is needed for the task to notice and finish.
    Pool().ProcessAll();
    auto done = Pool().CollectFinished();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done.front()->GetState(), DecodingTaskState::Done) << "the source let go";
    // A queue counts as free again after both its source and its task have let go, so equal counts
    // show that neither still holds one.
    EXPECT_EQ(AudioEngine_QueuePool()->FreeCount(), AudioEngine_QueuePool()->QueueCount());
}

TEST_F(AudioDecoders, ALoopRepeatsAcrossBuffersAndTheSourcePositionFollowsTheMarkers)
{
    Engine(0);
    const int64_t a = 11025, b = 33075;
    const uint32_t s = StreamingSource();
    auto task = Task(1, s);
    BufferQueue* q = task->Queue();
    // Message 0 switches looping on, 1 sets the loop start and 2 the loop end, both in seconds.
    // They are pushed before the pool has the task, so they are waiting at its first pass.
    task->Push({0, 1.0});
    // The extra half frame aims at the middle of frame 11025. Dropping the fraction then gives
    // 11025 even if the division and multiplication by 44100 are slightly off.
    task->Push({1, (a + 0.5) / 44100.0});
    task->Push({2, (b + 0.5) / 44100.0});
    Pool().AddTask(std::move(task));
    std::vector<float> offsets;
    const std::vector<float> out = Render(s, q, (size_t)(b + 3 * (b - a)), &offsets);
    // Maps an output frame to the source frame it should hold. Frames below b play straight
    // through; later ones wrap within the loop of 22050 frames, so 33075 gives 11025, 55124 gives
    // 33074 and 55125 gives 11025 again.
    auto expectedAt = [&](int64_t t) { return t < b ? t : a + (t - b) % (b - a); };
    float worst = 0;
    for (size_t i = 0; i < out.size(); ++i)
        worst = std::max(worst, std::fabs(out[i] - (float)ref[(size_t)expectedAt((int64_t)i)] / 32768.0f));
    EXPECT_LE(worst, 4.0f / 32768.0f);
    // Offsets are read after a block has been pumped, so entry k belongs to frame (k + 1) * 1024.
    // Entry 32 is frame 33792, 717 past the loop end, and is expected at 11742.
    for (size_t k = 0; k < offsets.size(); ++k)
        EXPECT_NEAR(offsets[k] * 44100.0, (double)expectedAt((int64_t)(k + 1) * 1024), 1.5) << "block " << k;
}

TEST_F(AudioDecoders, FourWorkerThreadsRenderWhatThreadingModeZeroRenders)
{
    std::vector<float> outputs[2];
    for (int32_t mode : {0, 1})
    {
        Engine(mode);
        const uint32_t s = StreamingSource();
        auto task = Task(1, s);
        BufferQueue* q = task->Queue();
        task->Push({0, 1.0});
        // The loop runs from 0.3 s to 0.9 s, frames 13230 to 39690. It has no end, so both modes
        // render up to the frame limit and give outputs of equal size.
        task->Push({1, 0.3});
        task->Push({2, 0.9});
        Pool().AddTask(std::move(task));
        outputs[mode] = Render(s, q, 120000);
        // The engine is destroyed so that the next round builds a new pool in the other mode.
        AudioEngine_Destroy();
    }
    ASSERT_EQ(outputs[0].size(), outputs[1].size());
    // Samples are compared for exact equality, since the thread that decodes a block must not
    // change it; counting up to the first mismatch lets the failure name its frame.
    size_t first = 0;
    while (first < outputs[0].size() && outputs[0][first] == outputs[1][first]) ++first;
    EXPECT_EQ(first, outputs[0].size()) << "first difference at frame " << first;
}

TEST_F(AudioDecoders, TasksGoToTheLeastLoadedWorkerTheFirstOnATie)
{
    Engine(0);
    // Tasks 100 to 103 take workers 0 to 3. Task 104 then finds every load at 1, and the tie goes
    // to worker 0, giving 2, 1, 1, 1.
    for (int i = 0; i < 5; ++i)
        Pool().AddTask(Task(100 + i));
    EXPECT_EQ(Pool().WorkerLoad(0), 2u);
    EXPECT_EQ(Pool().WorkerLoad(1), 1u);
    EXPECT_EQ(Pool().WorkerLoad(2), 1u);
    EXPECT_EQ(Pool().WorkerLoad(3), 1u);
}

TEST_F(AudioDecoders, MessagesReachTheirTaskAndAreRefusedOnceItHasFinished)
{
    Engine(0);
    Pool().AddTask(Task(7));
    // Message 4 is the stop. It is only queued here; the task acts on it during the next pass.
    Pool().PostMessage(7, 4, 1.0);
    Pool().ProcessAll();
    // Emptied so that the warning found below must come from the next post.
    g_logged.clear();
    Pool().PostMessage(7, 3, 0.5);
    EXPECT_TRUE(Logged("3 Warning: Message for sound with id 7 was rejected as it has finished and is waiting to "
                       "deinitialise\n"));
    auto done = Pool().CollectFinished();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done.front()->GetState(), DecodingTaskState::Done) << "a stop ends the task in one pass";
    // With the finished task collected and destroyed, its id is unknown to the pool, so the same
    // post now logs an error at level 2 instead of the warning at level 3.
    done.clear();
    Pool().PostMessage(7, 3, 0.5);
    EXPECT_TRUE(Logged("2 Error: Could not find decoding task for sound with id 7\n"));
    EXPECT_EQ(AudioEngine_QueuePool()->FreeCount() + 1, AudioEngine_QueuePool()->QueueCount())
        << "no source ever let go of that queue";
}

TEST_F(AudioDecoders, AStreamThatCannotOpenFailsItsTaskInTheFirstPass)
{
    Engine(0);
    BufferQueue* q = AudioEngine_TakeQueue();
    Pool().AddTask(std::make_unique<DecodingTask>(
        std::make_unique<VorbisFileStream>(streamfix::Path("missing.ogg")), q, 9));
    Pool().ProcessAll();
    auto done = Pool().CollectFinished();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done.front()->GetState(), DecodingTaskState::Failed);
    EXPECT_EQ(done.front()->ErrorText(), "Failed to open file stream\n");
    // The decoder side gives up the queue even when nothing was decoded; otherwise a queue with a
    // failed stream could never become free.
    EXPECT_NE(q->GetState() & BufferQueue::State_DecoderDone, 0);
}

TEST_F(AudioDecoders, AStreamAtItsEndWaitsForASeekBack)
{
    Engine(0);
    auto task = Task(3);
    // The raw pointer stays valid after the move because the pool keeps the task until it has
    // finished and been collected.
    DecodingTask* t = task.get();
    BufferQueue* q = task->Queue();
    Pool().AddTask(std::move(task));
    // Stand in for the source: take every filled buffer and give it back.
    for (int pass = 0; pass < 20 && (q->GetState() & BufferQueue::State_EndOfStream) == 0; ++pass)
    {
        Pool().ProcessAll();
        while (StreamBuffer* b = q->PopFilled())
            q->ReleaseByName(b->deviceBuffer);
    }
    ASSERT_NE(q->GetState() & BufferQueue::State_EndOfStream, 0);
    Pool().ProcessAll();
    EXPECT_EQ(t->GetState(), DecodingTaskState::Decoding) << "the end is not the end of the task";
    EXPECT_EQ(q->FilledCount(), 0u);
    // Message 3 seeks, here to 0.5 s, which is frame 22050. The next pass clears the end flag and
    // fills two buffers, leaving the stream at 22050 + 16384 = 38434.
    Pool().PostMessage(3, 3, 0.5);
    Pool().ProcessAll();
    EXPECT_EQ(q->GetState() & BufferQueue::State_EndOfStream, 0);
    EXPECT_EQ(q->FilledCount(), 2u);
    EXPECT_EQ(t->Stream()->Position(), 22050 + 2 * 8192);
}

TEST_F(AudioDecoders, PauseParksEveryWorkerAndResumeGoesOn)
{
    Engine(1);
    auto task = Task(5);
    BufferQueue* q = task->Queue();
    Pool().Pause();
    EXPECT_EQ(Pool().ParkedCount(), 4);
    Pool().AddTask(std::move(task));
    // Time in which a worker that was not really parked would fill a buffer and be noticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(q->FilledCount(), 0u) << "parked workers decode nothing";
    Pool().Resume();
    const auto give = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // No source drains this queue, so the count stays at two once the worker has filled both
    // buffers.
    while (q->FilledCount() < 2 && std::chrono::steady_clock::now() < give)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(q->FilledCount(), 2u);
    // Suspension pauses once however often it is asked.
    AudioEngine_Suspend();
    AudioEngine_Suspend();
    EXPECT_TRUE(AudioEngine_IsSuspended());
    // One call undoes both suspensions, because they are not counted.
    AudioEngine_Unsuspend();
    EXPECT_FALSE(AudioEngine_IsSuspended());
    EXPECT_EQ(Pool().ParkedCount(), 0);
}

// A resume followed at once by the next pause, faster than parked workers wake:
// every pause still finds all four parked (a worker counted in the last pause
// counts again), and none hangs.
TEST_F(AudioDecoders, PausesAndResumesInQuickSuccessionParkEveryWorkerEachTime)
{
    Engine(1);
    // Many rounds are needed since the race depends on how the threads happen to be scheduled.
    for (int i = 0; i < 300; ++i)
    {
        Pool().Pause();
        ASSERT_EQ(Pool().ParkedCount(), 4) << "pause " << i;
        Pool().Resume();
    }
}

// A thread hook that makes no thread: the pool has nothing to park, and a pause
// must not wait for workers that never started.
TEST_F(AudioDecoders, PauseDoesNotWaitForWorkersThatNeverStarted)
{
    // The first hook reports a null thread handle and never runs the function it is given. It must
    // be installed before the engine, whose pool starts the workers.
    AudioThreadHooks none{[](void** out, int (*)(void*), void*) { *out = nullptr; }, [](void*) {},
                          [](int32_t) {}, [](void*) { return true; }};
    ASSERT_EQ(VXAL_SetThreadFunctions(&none), AudioResult_Ok);
    Engine(1);
    Pool().Pause();
    EXPECT_EQ(Pool().ParkedCount(), 0);
    Pool().Resume();
    // The hooks are global; left in place, later tests in threading mode 1 would get no workers.
    VXAL_SetThreadFunctions(nullptr);
}
} // namespace
