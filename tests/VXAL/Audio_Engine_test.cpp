// The engine object and streamed voices through the library's own calls on the
// null device under the fake clock, decoding in threading mode 0: compressed
// sounds decoded while they play (kind 102) and when prepared (kind 103), stop
// and end reports, a failing stream reported by the tick, the queue pool sized
// by the voice count, sync-group slots, suspension, the neutral answers without
// an engine, and file opens that the filesystem hook answers later.
#include "Host/Host_Clock.h"
#include "VXAL/StreamFixtures.h"
#include "VXAL/src/Audio_Asset.h"
#include "VXAL/src/Audio_BufferQueue.h"
#include "VXAL/src/Audio_Decoder.h"
#include "VXAL/src/Audio_Engine.h"
#include "VXAL/src/Audio_Stream.h"
#include "VXAL/src/VXAL.h"
#include "VXAL/src/VXOpenAL/ALinternal.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> g_logged;
void Capture(int32_t level, const char* text, const char*)
{
    g_logged.push_back(std::to_string(level) + " " + text);
}
const AudioLoggerHooks kCapture{Capture};

// Runs the library through its public calls. No real time passes: Frames moves a fake clock, and
// decoding happens inside SubTick on the test's own thread, which makes the expected positions and
// frame counts repeatable.
class AudioEngineTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(streamfix::Dir().empty());
        HostClock_UseFake(0);
        g_logged.clear();
        VXAL_SetLogger(&kCapture);
        Audio_ClearAssets();
        // Chosen before any test calls VXAL_Init, so that the engine starts without decoding
        // threads.
        VXAL_EngineSetThreadingMode(0);
        ogg = streamfix::Read("mono.ogg");
    }
    void TearDown() override
    {
        // The library shuts down before the sounds are cleared and before the fixture's data
        // blocks are destroyed, since voices may still be decoding from them.
        VXAL_Quit();
        Audio_ClearAssets();
        // These settings are global, so the threading mode, filesystem, logger and clock are all
        // put back for whatever test runs next.
        VXAL_EngineSetThreadingMode(1);
        VXAL_SetFileSystem(nullptr);
        VXAL_SetLogger(nullptr);
        HostClock_UseReal();
    }
    // Registers a sound together with its encoded data. The data block is a 4-byte length followed
    // by the image, and the record refers to it by the data index, which moves on only after both
    // calls have used it.
    int32_t AddSound(const char* name, int32_t kind, const std::vector<uint8_t>& image, float duration)
    {
        // The library is given a raw pointer into this block. When the outer vector grows it moves
        // the inner vectors, whose heap storage stays where it is, so earlier pointers remain
        // valid.
        auto& block = blocks.emplace_back(4 + image.size());
        const uint32_t n = (uint32_t)image.size();
        memcpy(block.data(), &n, 4);
        memcpy(block.data() + 4, image.data(), n);
        AudioAssetRecord r{name, nullptr, kind, 1.0f, 0, dataIndex, duration};
        int32_t index = -1;
        EXPECT_EQ(VXAL_AudioCreate(&r, &index), AudioResult_Ok);
        EXPECT_EQ(VXAL_AudioSetData(0, dataIndex++, block.data()), AudioResult_Ok);
        return index;
    }
    static int32_t Play(int32_t sound, bool loop = false, double offset = -1.0)
    {
        SoundPlayParams p;
        p.sound = sound;
        p.loop = loop;
        p.offset = offset;
        // Starts at -2 so that a refused play, which answers -1, can be told from a call that
        // wrote nothing.
        int32_t id = -2;
        EXPECT_EQ(VXAL_AudioPlay(&p, &id), AudioResult_Ok);
        return id;
    }
    // Frames of 1/60 s: the decoders' pass, then the tick (which mixes what
    // the clock has made due and collects finished tasks).
    static void Frames(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            HostClock_Advance(16667);
            VXAL_SubTick();
            VXAL_Tick();
        }
    }
    // Empties the queue of end reports, so a second call returns only what has ended since the
    // first.
    static std::vector<PlaybackEndRecord> Ends()
    {
        std::vector<PlaybackEndRecord> out;
        PlaybackEndRecord r{};
        while (VXAL_PlaybackEndPop(&r) == AudioResult_Ok) out.push_back(r);
        return out;
    }
    bool Logged(const std::string& line) const
    {
        for (const std::string& l : g_logged)
            if (l == line) return true;
        return false;
    }
    std::vector<std::vector<uint8_t>> blocks;
    int32_t dataIndex = 0;
    std::vector<uint8_t> ogg;
};

TEST_F(AudioEngineTest, ACompressedSoundPlaysThroughItsDecoderToItsEnd)
{
    const int32_t s = AddSound("tone", 102, ogg, 50000 / 44100.0f);
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    const int32_t v = Play(s);
    ASSERT_GT(v, 400000);
    // Thirty frames are half a second, well inside the 1.13 s of the sound.
    Frames(30);
    bool playing = false;
    VXAL_AudioIsPlaying(v, &playing);
    EXPECT_TRUE(playing);
    float at = 0;
    VXAL_AudioGetPlaybackPosition(v, &at);
    EXPECT_NEAR(at, 0.5, 0.05);
    // Exactly one queue is out of the pool while the single streamed voice plays.
    EXPECT_EQ(AudioEngine_QueuePool()->FreeCount() + 1, AudioEngine_QueuePool()->QueueCount());
    // Ninety frames in total are 1.5 s, past the end of the sound.
    Frames(60);
    const auto ends = Ends();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].voiceId, v);
    EXPECT_FALSE(ends[0].wasStopped);
    // The task notices that the source has let go in a later decoding pass, and the queue returns
    // to the pool after that.
    Frames(1);
    EXPECT_EQ(AudioEngine_QueuePool()->FreeCount(), AudioEngine_QueuePool()->QueueCount()) << "both sides let go";
    EXPECT_TRUE(g_logged.empty() || g_logged.back().rfind("2", 0) != 0) << g_logged.back();
}

TEST_F(AudioEngineTest, StoppingAStreamedVoiceEndsItsTaskAndReportsTheStop)
{
    const int32_t s = AddSound("tone", 102, ogg, 50000 / 44100.0f);
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    // The voice loops, so the end reported below can only come from the stop.
    const int32_t v = Play(s, true, 0.5);
    Frames(10);
    float at = 0;
    VXAL_AudioGetPlaybackPosition(v, &at);
    EXPECT_NEAR(at, 0.5 + 10 / 60.0, 0.05) << "started at its offset";
    VXAL_AudioStop(v);
    // A few frames let the voice finish stopping and the pool collect its task.
    Frames(3);
    const auto ends = Ends();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].wasStopped);
    EXPECT_EQ(AudioEngine_QueuePool()->FreeCount(), AudioEngine_QueuePool()->QueueCount());
    // Emptied because a message sent to an id without a task would log an error, and the check
    // below must see nothing but this call.
    g_logged.clear();
    VXAL_AudioSetLoopState(v, false);
    EXPECT_TRUE(g_logged.empty()) << "a gone voice gets no decoder message";
}

TEST_F(AudioEngineTest, ABrokenImageFailsItsVoiceWithTheDecodersText)
{
    // Three hundred equal bytes are not an Ogg stream. The play call still succeeds, because the
    // image is first opened in the decoder's pass; the failure appears during the frames that
    // follow.
    const int32_t s = AddSound("broken", 102, std::vector<uint8_t>(300, 7), 1.0f);
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    const int32_t v = Play(s);
    ASSERT_GT(v, 400000);
    Frames(2);
    EXPECT_TRUE(Logged("2 Error: Bitstream/page/packet is not Vorbis data.\n"));
    const auto ends = Ends();
    ASSERT_EQ(ends.size(), 1u);
    // A voice ended by a decoding error is reported as stopped, not as having played to its end.
    EXPECT_TRUE(ends[0].wasStopped);
    // Starts as true, so the call has to write false for the check below to pass.
    bool playing = true;
    VXAL_AudioIsPlaying(v, &playing);
    EXPECT_FALSE(playing);
}

TEST_F(AudioEngineTest, ASoundDecodedWhenPreparedPlaysFromItsOwnBuffer)
{
    const int32_t s = AddSound("tone", 103, ogg, 50000 / 44100.0f);
    const int32_t bad = AddSound("bad", 103, std::vector<uint8_t>(50, 1), 1.0f);
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    const AudioAsset* a = Audio_GetAsset(s);
    // A positive buffer name already exists after VXAL_Init, before anything was played: this kind
    // is decoded in full when prepared.
    ASSERT_GT(a->alBuffer, 0);
    // Looks the buffer up in the context to check the decoded result itself: all 50000 frames, as
    // 16-bit mono, in memory that the buffer owns.
    const ALbuffer* b = vxalcGetCurrentContext()->buffersByName.at(a->alBuffer);
    EXPECT_EQ(b->frames, 50000u);
    EXPECT_EQ(b->format, AL_FORMAT_MONO16);
    EXPECT_TRUE(b->ownsData);
    EXPECT_TRUE(Logged("4 Decoding tone...\n"));
    EXPECT_LE(Audio_GetAsset(bad)->alBuffer, 0);
    // Without a decoded buffer there is nothing to play. The call itself still returns Ok, which
    // Play checks, and the refusal shows in the id.
    EXPECT_EQ(Play(bad), -1);
    const int32_t v = Play(s);
    Frames(5);
    EXPECT_EQ(AudioEngine_QueuePool()->FreeCount(), AudioEngine_QueuePool()->QueueCount())
        << "no queue for a prepared sound";
    bool playing = false;
    VXAL_AudioIsPlaying(v, &playing);
    EXPECT_TRUE(playing);
}

// The pool is sized by the voice count, and makes its queues only as streams
// ask for them: none at start-up, and a resize keeps no more than its size.
TEST_F(AudioEngineTest, TheQueuePoolFollowsTheVoiceCount)
{
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    EXPECT_EQ(AudioEngine_QueuePool()->Size(), 64);
    EXPECT_EQ(AudioEngine_QueuePool()->QueueCount(), 0u);
    // Each queue is given back before the next is taken, so 40 rounds need a single one.
    for (int i = 0; i < 40; ++i)
        AudioEngine_QueuePool()->Release(AudioEngine_TakeQueue());
    EXPECT_EQ(AudioEngine_QueuePool()->QueueCount(), 1u) << "an idle queue is taken again";
    // The pool does not grow one for one with the voices: 20 voices give 20 queues, but 48 give 32
    // and 128 give 64. The number of decoder workers stays at 4 throughout.
    for (auto [voices, queues] : {std::pair{20, 20}, {48, 32}, {128, 64}})
    {
        VXAL_EngineSetNumVoices(voices);
        EXPECT_EQ(AudioEngine_QueuePool()->Size(), queues) << voices;
        EXPECT_LE(AudioEngine_QueuePool()->QueueCount(), (size_t)queues) << voices;
        EXPECT_EQ(AudioEngine_GetNumVoices(), voices);
        EXPECT_EQ(AudioEngine_DecoderPoolSlot()->WorkerCount(), 4u);
    }
}

TEST_F(AudioEngineTest, WithoutAnEngineEveryCallAnswersNeutrally)
{
    EXPECT_FALSE(AudioEngine_Exists());
    EXPECT_EQ(AudioEngine_TakeQueue(), nullptr);
    EXPECT_EQ(AudioEngine_DecoderPoolSlot(), nullptr);
    EXPECT_EQ(AudioEngine_GetNumVoices(), 0);
    // With no engine the message is dropped silently; with one, an unknown id would log an error.
    AudioEngine_PostDecoderMessage(400001, 4, 1.0);
    // A suspension asked for without an engine is not remembered either, as the next check shows.
    AudioEngine_Suspend();
    EXPECT_FALSE(AudioEngine_IsSuspended());
    EXPECT_TRUE(g_logged.empty());
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    EXPECT_TRUE(AudioEngine_Exists());
    VXAL_Quit();
    EXPECT_FALSE(AudioEngine_Exists());
}

TEST_F(AudioEngineTest, TheDebugSignalStaysAsAcquiredUntilReleased)
{
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    VXAL_EngineSetDebugMode(true);
    const int32_t s = AddSound("tone", 102, ogg, 1.0f);
    Audio_Prepare(Audio_GetAsset(s));
    // Looped, so the signal keeps changing and a buffer that was not held would differ at the
    // second acquire.
    Play(s, true);
    Frames(3);
    AudioDebugSignal first{}, second{};
    ASSERT_EQ(VXAL_EngineAcquireDebugSignal(&first), AudioResult_Ok);
    // Copied because the samples pointer refers to memory of the library; comparing through the
    // first pointer later would compare that memory with itself.
    const std::vector<float> copy(first.samples, first.samples + first.frames * first.channels);
    Frames(3);
    ASSERT_EQ(VXAL_EngineAcquireDebugSignal(&second), AudioResult_Ok);
    EXPECT_EQ(std::vector<float>(second.samples, second.samples + second.frames * second.channels), copy);
    // One release ends the hold, although the signal was acquired twice.
    VXAL_EngineReleaseDebugSignal(&second);
}

// A filesystem whose opens are answered on the next tick of the test.
std::vector<std::pair<std::string, std::pair<void*, void (*)(void*, void*)>>> g_pendingOpens;
TEST_F(AudioEngineTest, AFileOpenAnsweredLaterLeavesTheStreamOpeningUntilThen)
{
    // The open hook only records the path, the context and the success callback. Nothing is
    // answered until the test calls that callback, and the failure callback is not used.
    AudioFileSystemHooks later{};
    later.open = [](const char* path, void* context, void (*onOpened)(void*, void*), void (*)(void*))
    { g_pendingOpens.push_back({path, {context, onOpened}}); };
    later.close = [](void* f) { return fclose((FILE*)f); };
    later.read = [](void* b, size_t s, size_t n, void* f) { return fread(b, s, n, (FILE*)f); };
    later.seek = [](void* f, long o, int w) { return fseek((FILE*)f, o, w); };
    later.tell = [](void* f) { return ftell((FILE*)f); };
    g_pendingOpens.clear();
    ASSERT_EQ(VXAL_SetFileSystem(&later), AudioResult_Ok);
    VorbisFileStream s(streamfix::Path("mono.ogg"));
    s.Open();
    EXPECT_EQ(s.GetState(), StreamState::Opening);
    ASSERT_EQ(g_pendingOpens.size(), 1u);
    // A copy, so the answer does not depend on the pending list staying unchanged while the
    // callback runs.
    auto [path, answer] = g_pendingOpens[0];
    // Handing over the file completes the open inside this call: the headers are read through the
    // hooks, and the state and length are known right after it.
    answer.second(fopen(path.c_str(), "rb"), answer.first);
    EXPECT_EQ(s.GetState(), StreamState::Open);
    EXPECT_EQ(s.Length(), 50000);
    s.Close();
    // A one-shot probe does not wait: the late answer's file is closed by it.
    bool isOgg = false;
    StreamInfo info;
    std::string error;
    // Cleared so that entry 0 below is the probe's request and not the stream's.
    g_pendingOpens.clear();
    // The probe has no file yet when it returns, so it reports failure even though the path is
    // good.
    EXPECT_FALSE(Stream_ProbeFile(streamfix::Path("mono.ogg").c_str(), &isOgg, &info, &error));
    ASSERT_EQ(g_pendingOpens.size(), 1u);
    g_pendingOpens[0].second.second(fopen(g_pendingOpens[0].first.c_str(), "rb"), g_pendingOpens[0].second.first);
}
} // namespace

namespace
{
// ---- file streams -----------------------------------------------------------------------

TEST_F(AudioEngineTest, FileStreamsTakeTheFirstFreeIdAndFreeingStopsTheirVoices)
{
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    const std::string path = streamfix::Path("mono.ogg");
    int32_t a = -2, b = -2;
    ASSERT_EQ(VXAL_StreamCreate(path.c_str(), true, &a), AudioResult_Ok);
    ASSERT_EQ(VXAL_StreamCreate(path.c_str(), true, &b), AudioResult_Ok);
    // Stream ids start at 300000 and voice ids lie above 400000, so the calls that accept either
    // can tell them apart by range.
    EXPECT_EQ(a, 300000);
    EXPECT_EQ(b, 300001) << "the same path twice makes two streams";
    float duration = 0;
    VXAL_AudioGetDuration(a, &duration);
    EXPECT_NEAR(duration, 50000 / 44100.0, 1e-4);
    // Two voices on one stream, one of them looping, show that freeing the stream ends all of its
    // voices and not just the latest.
    const int32_t v1 = Play(a), v2 = Play(a, true);
    ASSERT_GT(v1, 400000);
    ASSERT_GT(v2, 400000);
    Frames(5);
    ASSERT_EQ(VXAL_StreamFree(a), AudioResult_Ok);
    bool playing = true;
    VXAL_AudioIsPlaying(v1, &playing);
    EXPECT_FALSE(playing) << "stopped at once, no fade";
    Frames(2);
    auto ends = Ends();
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_TRUE(ends[0].wasStopped && ends[1].wasStopped);
    EXPECT_EQ(AudioEngine_QueuePool()->FreeCount(), AudioEngine_QueuePool()->QueueCount());
    int32_t c = -2;
    // Stream b still holds 300001, so the first free slot is the one that a gave up.
    ASSERT_EQ(VXAL_StreamCreate(path.c_str(), false, &c), AudioResult_Ok);
    EXPECT_EQ(c, 300000) << "the freed slot again";
    // An id below the range, one in the range that holds no stream, and one from the range of
    // voices are all refused in the same way.
    for (int32_t bad : {299999, 300005, 400000})
        EXPECT_EQ(VXAL_StreamFree(bad), AudioResult_InvalidIndex) << bad;
    EXPECT_STREQ(VXAL_GetLastError(), "Index did not map to an existing audio stream\n");
}

TEST_F(AudioEngineTest, AWavStreamPlaysWhateverItsCallerGuessedAndBadFilesMakeNoStream)
{
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    int32_t id = -2;
    // Created as Ogg Vorbis: the signature says WAV, and a WAV reader plays it.
    ASSERT_EQ(VXAL_StreamCreate(streamfix::Path("mono8.wav").c_str(), true, &id), AudioResult_Ok);
    const int32_t v = Play(id);
    ASSERT_GT(v, 400000);
    Frames(4);
    bool playing = false;
    VXAL_AudioIsPlaying(v, &playing);
    EXPECT_TRUE(playing) << "3000 frames at 22050 Hz last 8 frames";
    // Fourteen frames in total are well past the 0.136 s of the sound, so the voice must have
    // ended by itself.
    Frames(10);
    auto ends = Ends();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_FALSE(ends[0].wasStopped);
    // A complete 12-byte RIFF header with no chunks after it: the signature passes as WAV, and the
    // reader then fails to find its format chunk.
    streamfix::Write("short.wav", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'});
    const struct
    {
        const char* name;
        const char* error;
    } refused[] = {{"missing.ogg", "Failed to open file stream: Failed to open file stream\n"},
                   {"short.wav", "Failed to open file stream: Failed to find 'fmt' subchunk\n"},
                   {"quad.ogg", "Failed to open file stream: Vorbis streams with more than two channels are not "
                                "supported\n"}};
    for (const auto& r : refused)
    {
        // Reset for each file, so that the -1 checked below must have been written by the failing
        // call.
        id = -2;
        EXPECT_EQ(VXAL_StreamCreate(streamfix::Path(r.name).c_str(), true, &id), AudioResult_Failed) << r.name;
        EXPECT_EQ(id, -1);
        EXPECT_STREQ(VXAL_GetLastError(), r.error);
    }
}
} // namespace

namespace
{
TEST_F(AudioEngineTest, ASoundStreamedFromItsOwnFilePlaysThroughTheFileReader)
{
    const std::string path = streamfix::Path("stereo.ogg");
    // Kind 100 names a file path and has no data block, hence the data index of -1.
    AudioAssetRecord r{"music", path.c_str(), 100, 1.0f, 0, -1, 40000 / 44100.0f};
    int32_t s = -1;
    ASSERT_EQ(VXAL_AudioCreate(&r, &s), AudioResult_Ok);
    // Creating the sound succeeds although the path does not exist, since the file is not opened
    // until a voice plays it.
    AudioAssetRecord missing{"gone", "/nonexistent/gone.ogg", 100, 1.0f, 0, -1, 1.0f};
    int32_t m = -1;
    ASSERT_EQ(VXAL_AudioCreate(&missing, &m), AudioResult_Ok);
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    const int32_t v = Play(s);
    ASSERT_GT(v, 400000);
    Frames(20);
    float at = 0;
    VXAL_AudioGetPlaybackPosition(v, &at);
    EXPECT_NEAR(at, 20 / 60.0, 0.05);
    // Eighty frames in total are 1.33 s, beyond the 0.91 s of the file.
    Frames(60);
    auto ends = Ends();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_FALSE(ends[0].wasStopped);
    // The failed open reaches the log and the end reports through the tick, as it does for a
    // broken image in memory.
    Play(m);
    Frames(2);
    EXPECT_TRUE(Logged("2 Error: Failed to open file stream\n"));
    ends = Ends();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_TRUE(ends[0].wasStopped);
}
} // namespace

namespace
{
// Seeking back once the decoder has reached the end: the source restarts and
// waits for the decoder's new blocks instead of taking the old end for its own.
TEST_F(AudioEngineTest, ASeekAfterTheDecoderReachedTheEndPlaysOnFromTheNewPosition)
{
    const int32_t s = AddSound("tone", 102, ogg, 50000 / 44100.0f);
    ASSERT_EQ(VXAL_Init(), AudioResult_Ok);
    const int32_t v = Play(s);
    // After 62 frames the source is near frame 45600 of 50000. It is in the sixth buffer of 8192
    // frames, and the short seventh, which holds the end, has already been decoded.
    Frames(62);
    ASSERT_NE(AudioEngine_QueuePool()->FreeCount(), 64u);
    ASSERT_EQ(VXAL_AudioSetPlaybackPosition(v, 0.2f), AudioResult_Ok);
    // The device mixes before the decoder has seen the seek, as a worker
    // thread may well be late.
    HostClock_Advance(16667);
    // Only the tick runs here, without the SubTick that would let the decoder handle the seek
    // first.
    VXAL_Tick();
    Frames(5);
    bool playing = false;
    VXAL_AudioIsPlaying(v, &playing);
    EXPECT_TRUE(playing);
    float at = 0;
    VXAL_AudioGetPlaybackPosition(v, &at);
    // One late tick and five full frames make six, so the position is near 0.3 s. The tolerance is
    // a little wider than elsewhere to allow for the frame spent waiting.
    EXPECT_NEAR(at, 0.2 + 6 / 60.0, 0.06);
    EXPECT_TRUE(Ends().empty());
    // Sixty more frames lead from 0.3 s past the end at 1.13 s, so the end must now be reported
    // once, as a natural one.
    Frames(60);
    const auto ends = Ends();
    ASSERT_EQ(ends.size(), 1u) << "and it still ends";
    EXPECT_FALSE(ends[0].wasStopped);
}
} // namespace
