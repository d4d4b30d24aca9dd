// Script audio from games: buffer sounds over script buffers, play queues with
// their "audio playback" events and the buffers' user counts, heard in the
// blocks the device renders (pulled from a capturing host output, one block per
// frame, on the game's own thread).
#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Runner/Runner_Main.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"
#include "harness/AudioCapture.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"
#include "harness/SoundGame.h"
#include "Host/Host_Driver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace gamesrc;

namespace
{
using namespace audiocapture;

// ---- the capture double: two microphones at 48000 Hz fed by the game ----------------

struct MicStream
{
    // Set by MicOpen and cleared by MicClose, so null marks a microphone that is not open.
    void (*deliver)(void*, const int16_t*, uint32_t) = nullptr;
    void* user = nullptr;
    bool started = false;
    // Opening, stopping and closing leave this alone, so a microphone that is started again
    // carries on mid-signal. SetUp puts it back to 0.
    int32_t next = 0; // the signal's running sample index
    std::vector<std::vector<int16_t>> fed; // each delivery, for the reference
};
// Indexed by the position of the device in the list from MicDevices. The entries are static, so
// their addresses serve as stream handles and nothing has to be freed.
MicStream g_mics[2];
// Read when the embedder hook runs, so a test must clear it before it starts the game. SetUp turns
// it on again.
bool g_useMics = true; // off: the host's own capture source stays
// F_TestRecorded appends here in the order the events arrive. The tests read the bytes back as
// 16-bit samples once the game has ended.
std::vector<uint8_t> g_recorded[2]; // bytes of the kind-73 buffers per input handle

// A sawtooth between -2000 and 2000 whose slope depends on the microphone, so samples credited to
// the wrong input do not match. For microphone 0, sample 108 is 3996 - 2000 = 1996 and sample 109
// wraps: 4033 % 4001 = 32, giving -1968.
int16_t Signal(int32_t mic, int32_t n)
{
    return (int16_t)(((n * (mic ? 53 : 37)) % 4001) - 2000);
}

// The names are separated by a null and the list ends with an empty name: the second explicit null
// is followed by the literal's own terminator.
const char* MicDevices()
{
    return "mic0\0mic1\0";
}
// Any name other than mic1 opens microphone 0. The rate is reported as 48000 whatever the caller
// put there, and the returned address is what the other callbacks cast back to a MicStream.
void* MicOpen(const char* device, uint32_t* rate, void (*deliver)(void*, const int16_t*, uint32_t), void* user)
{
    const int i = strcmp(device, "mic1") == 0 ? 1 : 0;
    g_mics[i].deliver = deliver;
    g_mics[i].user = user;
    *rate = 48000;
    return &g_mics[i];
}
bool MicStart(void* s)
{
    ((MicStream*)s)->started = true;
    return true;
}
// Only the flag drops. The delivery callback stays, so a later start can go on without a new open.
void MicStop(void* s)
{
    ((MicStream*)s)->started = false;
}
// The fed blocks are kept, because the recording test builds its reference from them after the
// game has closed its inputs.
void MicClose(void* s)
{
    ((MicStream*)s)->deliver = nullptr;
}
// The initialiser is positional: name, device list, open, start, stop, close.
const VXALHostCapture kMics = {"mics", MicDevices, MicOpen, MicStart, MicStop, MicClose};

// test_mic_feed(frames): every started microphone delivers that many frames.
void F_TestMicFeed(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    const int32_t frames = argc > 0 ? VXGI32(args, 0) : 0;
    for (int m = 0; m < 2; ++m)
    {
        MicStream& s = g_mics[m];
        // A skipped microphone does not advance its signal either, so fed holds exactly the
        // samples that were handed to the library.
        if (!s.started || !s.deliver) continue;
        std::vector<int16_t> block((size_t)frames);
        for (int32_t i = 0; i < frames; ++i)
            block[(size_t)i] = Signal(m, s.next++);
        // The copy is needed because block goes out of scope at the end of this pass, while fed is
        // read after the run.
        s.fed.push_back(block);
        s.deliver(s.user, block.data(), (uint32_t)frames);
    }
}

// test_recorded(buffer, channel): keeps the event buffer's bytes.
void F_TestRecorded(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (argc < 2) return;
    IBuffer* b = Buffer_Get(VXGI32(args, 0));
    const int32_t ch = VXGI32(args, 1);
    // The channel indexes g_recorded, which has two entries, so anything outside 0 and 1 is
    // dropped, as is an id that gives no buffer.
    if (!b || ch < 0 || ch > 1) return;
    // Only the used part of the buffer is copied, and it is appended, so that successive
    // deliveries form one continuous stream per input.
    g_recorded[ch].insert(g_recorded[ch].end(), b->Data(), b->Data() + b->UsedSize());
}

// The reduction to 16000 Hz, written from its description: output k > 0 folds
// the inputs from where output k - 1 stopped up to (k x step) >> 14, each fold
// the floor of the mean of the running value and the next input.
std::vector<int16_t> Reference(const std::vector<int16_t>& x, double ratio)
{
    // Output 0 is the first input unchanged. This reads x[0] unconditionally, so x must not be
    // empty.
    std::vector<int16_t> out = {x[0]};
    // The ratio becomes a fixed-point step with 14 fractional bits, cut off and not rounded. A
    // ratio of 3 gives 49152 exactly; 44100 / 16000 = 2.75625 gives 45158 where the exact product
    // is 45158.4.
    const uint64_t step = (uint64_t)(ratio * 16384.0);
    size_t from = 0;
    for (uint64_t k = 1;; ++k)
    {
        // With step 49152 the folds stop at inputs 3, 6, 9 and so on. With step 45158 they stop at
        // 2, 5, 8 and 11, so their lengths vary between 2 and 3.
        const size_t to = (size_t)((k * step) >> 14);
        // An output needs its stop index to lie inside the input. For 480 inputs at ratio 3, k =
        // 160 would stop at 480, so the loop ends with 1 + 159 = 160 outputs and the last three
        // inputs are not folded.
        if (to >= x.size()) break;
        // The running value starts at the first input of the fold, so the first pass averages that
        // input with itself and changes nothing. Later inputs weigh more: 4, 8, 1 goes 4, then 6,
        // then 3 (the floor of 3.5).
        int64_t v = x[from];
        for (size_t j = from; j < to; ++j)
        {
            const int64_t sum = v + x[j];
            // Integer division rounds toward zero, so the negative side is worked out separately
            // to get a floor: a sum of -3 gives -((3 + 1) / 2) = -2, and -4 gives -(5 / 2) = -2.
            v = sum >= 0 ? sum / 2 : -((-sum + 1) / 2);
        }
        from = to;
        out.push_back((int16_t)v);
    }
    return out;
}

// The format is plain text and is quoted here, while each value must already be a source fragment,
// such as the result of Call or Get. The printed line is what Has and Lines look at after the run.
std::string Show(const std::string& format, const std::vector<std::string>& values)
{
    std::vector<std::string> args = {Str(format)};
    args.insert(args.end(), values.begin(), values.end());
    return Do(Call("show_debug_message", args));
}
// Reads one key of the map that comes with an async event, so the tests use it only in the code of
// such events.
std::string Async(const std::string& key)
{
    return Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", Str(key)});
}
// The closing exit is added here, so a body holds just its statements and may be empty.
std::string Code(const std::string& name, const std::string& body)
{
    return ".code " + name + "\n" + body + "    exit.i\n.end\n";
}
// A buffer_fixed of n s16 samples, all 0 but an impulse of 16384 (0.5) at each
// given sample.
std::string ImpulseBuffer(const std::string& var, int samples, const std::vector<int>& impulses)
{
    // Sizes and offsets are in bytes, two per sample. The fill does more than write silence: a
    // buffer that was created but not written is refused as empty when a sound is made from it, as
    // the refusal test shows with its buffer e.
    std::string s = Set(var, Call("buffer_create", {Num(samples * 2), Num(0), Num(1)})) +
                    Do(Call("buffer_fill", {Get(var), Num(0), Num(4), Num(0), Num(samples * 2)}));
    // Sample number at sits at byte at * 2, and 16384 / 32768 gives the 0.5 heard in the output.
    for (int at : impulses)
        s += Do(Call("buffer_poke", {Get(var), Num(at * 2), Num(4), Num(16384)}));
    return s;
}

// Sets alarm[index] to steps. The value is pushed before the index because the pop takes the index
// from the top of the stack.
std::string Alarm(int index, int steps)
{
    return Num(steps) + "    push.i " + std::to_string(index) + "\n    pop.v.v self.alarm!immtarget\n";
}

// A mono 16-bit WAVE image at 48000 Hz of n samples, 0 but value at each given
// sample.
void WriteWave(const std::string& path, size_t n, int16_t value, const std::vector<size_t>& at)
{
    // Each position in at must be below n, since it indexes the samples directly. An empty list
    // leaves the whole wave silent, whatever value is.
    std::vector<int16_t> samples(n, 0);
    for (size_t i : at)
        samples[i] = value;
    std::ofstream out(path, std::ios::binary);
    // The integers go out in the machine's own byte order. WAVE fields are little-endian, so the
    // image is valid on a little-endian host.
    auto u32 = [&](uint32_t v) { out.write((const char*)&v, 4); };
    auto u16 = [&](uint16_t v) { out.write((const char*)&v, 2); };
    const uint32_t bytes = (uint32_t)samples.size() * 2;
    // The RIFF size counts what follows its first 8 bytes: 4 for WAVE, 24 for the format chunk, 8
    // for the data header and the samples. With 64 samples that is 36 + 128 = 164.
    out.write("RIFF", 4), u32(36 + bytes), out.write("WAVE", 4);
    // A format chunk of 16 bytes: PCM, one channel, 48000 frames a second, 96000 bytes a second, 2
    // bytes a frame, 16 bits a sample.
    out.write("fmt ", 4), u32(16), u16(1), u16(1), u32(48000), u32(96000), u16(2), u16(16);
    out.write("data", 4), u32(bytes);
    out.write((const char*)samples.data(), bytes);
}

// Runs a small assembled game with the capture doubles in place. SetUp installs the hook that
// connects them, Game writes the source, and the run fills lines, g_capture and g_recorded, which
// the test then checks. These last two are globals, so they are emptied before each test.
class ScriptAudio : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        // The captured samples are global. Blocks left from an earlier test would add peaks and
        // shift frame numbers.
        g_capture = Capture{};
        m_saved = g_RunnerEmbedderBuiltins;
        // The hook is a plain function pointer, so the lambda can capture nothing. That is why the
        // microphone switch is a global and not a member of the fixture.
        g_RunnerEmbedderBuiltins = []
        {
            vxalcSetHostOutput(&kCaptureOutput);
            if (g_useMics) vxalcSetHostCapture(&kMics);
            Function_Add("test_audio_pull", F_TestAudioPull, 1, false);
            Function_Add("test_mic_feed", F_TestMicFeed, 1, false);
            Function_Add("test_recorded", F_TestRecorded, 2, false);
        };
        // Clears both the streams and the recorded bytes, since a leftover delivery callback would
        // belong to the previous game.
        for (int m = 0; m < 2; ++m)
            g_mics[m] = MicStream{}, g_recorded[m].clear();
        g_useMics = true;
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        // Null takes the doubles out again, so a later fixture does not play into this capture or
        // record from these microphones.
        vxalcSetHostOutput(nullptr);
        vxalcSetHostCapture(nullptr);
        HostGame::TearDown();
    }
    // One instance: its create, a step that runs stepCode and then pulls one
    // block, and the other events given.
    std::string Game(const std::string& create, const std::vector<std::pair<std::string, std::string>>& events,
                     const std::string& stepCode = "", int pull = 800, const std::string& sounds = "")
    {
        // The step code runs before the pull, so what it does comes ahead of the block rendered in
        // the same step. The default of 800 frames is 1/60 of a second at 48000 Hz.
        std::string source = sounds + Code("create", create) + Code("step", stepCode + Do(Call("test_audio_pull", {Num(pull)})));
        std::string object = ".object Player\n    .event create 0 create\n    .event step normal step\n";
        // Each pair is an event name, written as the object section wants it ("alarm 0"), and its
        // body. Body i becomes the code entry ev followed by i.
        for (size_t i = 0; i < events.size(); ++i)
        {
            source += Code("ev" + std::to_string(i), events[i].second);
            object += "    .event " + events[i].first + " ev" + std::to_string(i) + "\n";
        }
        return Write(source + object + ".endobject\n.rooms 0\n.window 32 32\n.room Only\n    .instance Player 0 0 "
                                       "100001\n.endroom\n");
    }
    // Compares whole lines, so "free 1" is not satisfied by "free 199999 0 free none 0". Tests
    // that look for a part of a line search the text from Lines instead.
    bool Has(const std::string& line) const
    {
        for (const std::string& l : lines)
            if (l == line) return true;
        return false;
    }
    // Joins the output into one text, used for substring searches and to show the full log when a
    // check fails.
    std::string Lines() const
    {
        std::string all;
        for (const std::string& l : lines)
            all += l + "\n";
        return all;
    }
    // Frames (left channel) whose magnitude passes the threshold.
    std::vector<std::pair<size_t, float>> Peaks(float threshold = 0.001f) const
    {
        std::vector<std::pair<size_t, float>> out;
        // At least 1, because with a channel count of 0 the index f * ch would stay at 0 and the
        // loop would not end on a non-empty capture.
        const size_t ch = (size_t)std::max(g_capture.channels, 1);
        // Only the first channel of each frame is read. The frame number counts from the first
        // block pulled, across all blocks of the run.
        for (size_t f = 0; f * ch < g_capture.samples.size(); ++f)
            if (std::fabs(g_capture.samples[f * ch]) > threshold) out.push_back({f, g_capture.samples[f * ch]});
        return out;
    }
    // The hook that was installed before SetUp, put back by TearDown.
    void (*m_saved)() = nullptr;
};

// Covers the ids, names, lengths and freeing of buffer sounds and then listens to one. Ids start
// at 100000 and a freed id is handed out again: l1 has 100001, and after it is freed l3 gets
// 100001 and not 100003.
TEST_F(ScriptAudio, ABufferSoundPlaysTheBufferItReadsAndHoldsItUntilFreed)
{
    const std::string create =
        ImpulseBuffer("b", 64, {0}) +
        Set("s", Call("audio_create_buffer_sound", {Get("b"), Num(4), Num(48000), Num(0), Num(128), Num(0)})) +
        Show("sound {0} name {1} exists {2}",
             {Call("real", {Get("s")}), Call("audio_get_name", {Get("s")}), Call("audio_exists", {Get("s")})}) +
        // 32000 bytes of mono s16 at 16000 Hz last one second; stereo u8 44100
        // bytes at 44100 Hz half of one.
        Set("big", Call("buffer_create", {Num(44100), Num(0), Num(1)})) +
        Do(Call("buffer_fill", {Get("big"), Num(0), Num(1), Num(128), Num(44100)})) +
        Set("l1", Call("audio_create_buffer_sound", {Get("big"), Num(4), Num(16000), Num(0), Num(32000), Num(0)})) +
        Set("l2", Call("audio_create_buffer_sound", {Get("big"), Num(1), Num(44100), Num(0), Num(44100), Num(1)})) +
        Show("lengths {0} {1} ids {2} {3}", {Call("audio_sound_length", {Get("l1")}),
                                            Call("audio_sound_length", {Get("l2")}), Call("real", {Get("l1")}),
                                            Call("real", {Get("l2")})}) +
        Show("free {0}", {Call("audio_free_buffer_sound", {Get("l1")})}) +
        Show("free again {0}", {Call("audio_free_buffer_sound", {Get("l1")})}) +
        Set("l3", Call("audio_create_buffer_sound", {Get("big"), Num(1), Num(8000), Num(0), Num(10), Num(0)})) +
        Show("reused {0} name {1}", {Call("real", {Get("l3")}), Call("audio_get_name", {Get("l3")})}) +
        Set("v", Call("audio_play_sound", {Get("s"), Num(0), Num(0)})) +
        Show("voice {0}", {Call("audio_is_playing", {Get("v")})});
    ASSERT_EQ(Run("-game \"" + Game(create, {}) + "\"", 3), 0) << Lines();
    for (const char* want : {"sound 100000 name buffer sound: 100000 exists 1", "lengths 1 0.50 ids 100001 100002",
                             "free 1", "free again 0", "reused 100001 name buffer sound: 100001", "voice 1"})
        EXPECT_TRUE(Has(want)) << want << "\n" << Lines();
    const auto peaks = Peaks();
    // The sound is 64 frames long and is started without looping, so its single impulse must turn
    // up exactly once over all the blocks pulled.
    ASSERT_EQ(peaks.size(), 1u) << "impulses heard";
    // The margin is 30 percent of the impulse, so anything from 0.35 to 0.65 passes.
    EXPECT_NEAR(peaks[0].second, 0.5f, 0.5f * 0.3f);
}

// Each bad request has to do two things: write its own message to the log and return -1. The
// script has to keep running, since all the cases share one create event.
TEST_F(ScriptAudio, BadBufferSoundAndQueueRequestsAreRefusedBeforeTheLibrary)
{
    struct Case
    {
        std::string call, message;
    };
    const std::string b = Get("b"), g = Get("g");
    // Each call has one wrong argument and is otherwise acceptable, so the message shows which
    // check refused it. Limits are tested one step outside: 7999 and 48001 around the range of
    // 8000 to 48000, and 99 + 2 = 101 bytes of a buffer that holds 100.
    const std::vector<Case> cases = {
        {Call("audio_create_buffer_sound", {Num(77), Num(4), Num(8000), Num(0), Num(2), Num(0)}),
         "audio_create_buffer_sound: invalid buffer id: 77"},
        {Call("audio_create_buffer_sound", {g, Num(4), Num(8000), Num(0), Num(2), Num(0)}),
         "audio_create_buffer_sound: unsupported buffer type (buffer_grow)"},
        {Call("audio_create_buffer_sound", {Get("e"), Num(4), Num(8000), Num(0), Num(2), Num(0)}),
         "audio_create_buffer_sound: buffer with index 2 is empty"},
        {Call("audio_create_buffer_sound", {b, Num(2), Num(8000), Num(0), Num(2), Num(0)}),
         "audio_create_buffer_sound: unsupported format (use buffer_u8 or buffer_s16)"},
        {Call("audio_create_buffer_sound", {b, Num(4), Num(7999), Num(0), Num(2), Num(0)}),
         "audio_create_buffer_sound: unsupported sample rate (use a value between 8kHz and 48kHz)"},
        {Call("audio_create_buffer_sound", {b, Num(4), Num(8000), Num(-2), Num(2), Num(0)}),
         "audio_create_buffer_sound: offset cannot be a negative value"},
        {Call("audio_create_buffer_sound", {b, Num(4), Num(8000), Num(60), Num(50), Num(0)}),
         "audio_create_buffer_sound: not enough data in buffer to create sound with offset 60 length 50"},
        // An offset and a length whose sum wraps past int32 are still outside.
        {Call("audio_create_buffer_sound", {b, Num(4), Num(8000), Num(2), Num(2147483647), Num(0)}),
         "audio_create_buffer_sound: not enough data in buffer to create sound with offset 2 length 2147483647"},
        {Call("audio_create_buffer_sound", {b, Num(4), Num(8000), Num(0), Num(2), Num(3)}),
         "audio_create_buffer_sound: channels should be audio_mono, audio_stereo, or audio_3d"},
        {Call("audio_create_buffer_sound", {b, Num(4), Num(8000), Num(0), Num(0), Num(0)}),
         "audio_create_buffer_sound: length must be greater than zero"},
        {Call("audio_create_play_queue", {Num(4), Num(8000), Num(-1)}),
         "audio_create_play_queue: channels should be audio_mono, audio_stereo, or audio_3d"},
        {Call("audio_create_play_queue", {Num(4), Num(48001), Num(0)}),
         "audio_create_play_queue: unsupported sample rate (use a value between 8kHz and 48kHz)"},
        {Call("audio_create_play_queue", {Num(5), Num(8000), Num(0)}),
         "audio_create_play_queue: unsupported format (use buffer_u8 or buffer_s16)"},
        {Call("audio_queue_sound", {Get("q"), g, Num(0), Num(2)}),
         "audio_queue_sound: unsupported buffer type (buffer_grow)"},
        {Call("audio_queue_sound", {Get("q"), b, Num(99), Num(2)}),
         "audio_queue_sound: not enough data in buffer to queue sound with offset 99 and length 2"},
        {Call("audio_queue_sound", {Get("q"), b, Num(0), Num(-4)}),
         "audio_queue_sound: length must be greater than zero"},
        {Call("audio_queue_sound", {Num(199999), b, Num(0), Num(2)}),
         "Error: Index did not map to an existing audio queue"},
    };
    // The order of creation matters. The buffers get ids 0, 1 and 2, and the expected message for
    // the empty one names index 2. That buffer is left without a fill on purpose.
    std::string create = Set("b", Call("buffer_create", {Num(100), Num(3), Num(1)})) +
                         Do(Call("buffer_fill", {Get("b"), Num(0), Num(1), Num(1), Num(100)})) +
                         Set("g", Call("buffer_create", {Num(100), Num(1), Num(1)})) +
                         Do(Call("buffer_fill", {Get("g"), Num(0), Num(1), Num(1), Num(100)})) +
                         Set("e", Call("buffer_create", {Num(100), Num(0), Num(1)})) +
                         Set("q", Call("audio_create_play_queue", {Num(4), Num(8000), Num(0)}));
    // The case number is part of the printed line, so a -1 from one case cannot stand in for
    // another.
    for (size_t i = 0; i < cases.size(); ++i)
        create += Show("case " + std::to_string(i) + " {0}", {Call("real", {cases[i].call})});
    // Only queue 200000 exists here. One id lies just below the first queue id and the other has
    // not been handed out; both frees must answer 0.
    create += Show("free 199999 {0} free none {1}", {Call("audio_free_play_queue", {Num(199999)}),
                                                     Call("audio_free_play_queue", {Num(200001)})});
    ASSERT_EQ(Run("-game \"" + Game(create, {}) + "\"", 1), 0) << Lines();
    const std::string all = Lines();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // Searched as part of the whole text, so the message may stand inside a longer log line.
        EXPECT_NE(all.find(cases[i].message), std::string::npos) << i << ": " << cases[i].message << "\n" << all;
        EXPECT_TRUE(Has("case " + std::to_string(i) + " -1")) << i << "\n" << all;
    }
    EXPECT_TRUE(Has("free 199999 0 free none 0")) << all;
}

// The voice id is settled when the first block is queued: audio_queue_sound returns 400001 and
// playing the queue returns the same id. A second play of the queue is refused with -1 and an
// error.
TEST_F(ScriptAudio, AQueuePlaysItsBlocksBackToBackAndReportsEachInOrder)
{
    // Three blocks of 400 frames at 48000 Hz from three buffers, an impulse at
    // the start of each: heard 400 frames apart, then three events in block order.
    const std::string create =
        ImpulseBuffer("b0", 400, {0}) + ImpulseBuffer("b1", 400, {0}) + ImpulseBuffer("b2", 400, {0}) +
        Set("q", Call("audio_create_play_queue", {Num(4), Num(48000), Num(0)})) + Show("queue {0}", {Get("q")}) +
        Set("v", Call("audio_queue_sound", {Get("q"), Get("b0"), Num(0), Num(800)})) +
        Do(Call("audio_queue_sound", {Get("q"), Get("b1"), Num(0), Num(800)})) +
        Do(Call("audio_queue_sound", {Get("q"), Get("b2"), Num(0), Num(800)})) +
        Show("queued voice {0} played {1}", {Get("v"), Call("audio_play_sound", {Get("q"), Num(0), Num(0)})}) +
        Show("again {0}", {Call("audio_play_sound", {Get("q"), Num(0), Num(0)})});
    // One line per event: the queue, the buffer whose block is done and whether the queue was
    // being shut down.
    const std::string playback =
        Show("event {0} {1} {2}", {Async("queue_id"), Async("buffer_id"), Async("queue_shutdown")});
    ASSERT_EQ(Run("-game \"" + Game(create, {{"async audio_playback", playback}}) + "\"", 4), 0) << Lines();
    for (const char* want : {"queue 200000", "queued voice 400001 played 400001", "again -1"})
        EXPECT_TRUE(Has(want)) << want << "\n" << Lines();
    EXPECT_NE(Lines().find("Error: Can only play one instance of each audio queue"), std::string::npos) << Lines();
    // Picking the event lines out in log order lets a single comparison check their number, order
    // and content.
    std::vector<std::string> events;
    for (const std::string& l : lines)
        if (l.rfind("event ", 0) == 0) events.push_back(l);
    EXPECT_EQ(events, (std::vector<std::string>{"event 200000 0 0", "event 200000 1 0", "event 200000 2 0"}))
        << Lines();
    // The three blocks make 1200 frames, more than one pull of 800, so this also covers a queue
    // that runs on over the edge of a rendered block. Distances between peaks are checked, not the
    // position of the first.
    const auto peaks = Peaks();
    ASSERT_EQ(peaks.size(), 3u) << Lines();
    EXPECT_EQ(peaks[1].first - peaks[0].first, 400u);
    EXPECT_EQ(peaks[2].first - peaks[1].first, 400u);
}

// The blocks are two 100-byte halves of one 200-byte buffer. The buffer is deleted in the same
// create event, right after the queue is freed, so its user count must already be back to 0 by
// then.
TEST_F(ScriptAudio, FreeingAQueueReportsItsPendingBlocksAsShutdownAndReleasesTheBuffer)
{
    // Two blocks never played: freeing the queue reports both at once, the
    // buffer's users drop to 0 and it can be deleted; a second queue without
    // blocks gives no event, and the freed id is gone.
    const std::string create =
        ImpulseBuffer("b", 100, {0}) + Set("q", Call("audio_create_play_queue", {Num(4), Num(22050), Num(1)})) +
        Do(Call("audio_queue_sound", {Get("q"), Get("b"), Num(0), Num(100)})) +
        Do(Call("audio_queue_sound", {Get("q"), Get("b"), Num(100), Num(100)})) +
        Set("q2", Call("audio_create_play_queue", {Num(1), Num(8000), Num(0)})) +
        Show("empty play {0}", {Call("audio_play_sound", {Get("q2"), Num(0), Num(0)})}) +
        Show("freed {0} {1}", {Call("audio_free_play_queue", {Get("q")}), Call("audio_free_play_queue", {Get("q2")})}) +
        Show("again {0}", {Call("audio_free_play_queue", {Get("q")})}) + Do(Call("buffer_delete", {Get("b")})) +
        Show("deleted {0}", {Call("buffer_exists", {Get("b")})});
    const std::string playback =
        Show("event {0} {1} {2}", {Async("queue_id"), Async("buffer_id"), Async("queue_shutdown")});
    ASSERT_EQ(Run("-game \"" + Game(create, {{"async audio_playback", playback}}) + "\"", 2), 0) << Lines();
    for (const char* want : {"empty play -1", "freed 1 1", "again 0", "deleted 0"})
        EXPECT_TRUE(Has(want)) << want << "\n" << Lines();
    EXPECT_NE(Lines().find("Error: Audio queue has no queued buffers"), std::string::npos) << Lines();
    std::vector<std::string> events;
    for (const std::string& l : lines)
        if (l.rfind("event ", 0) == 0) events.push_back(l);
    // Both lines name buffer 0 with the shutdown flag set. The reports go by block and not by
    // buffer, so one buffer queued twice gives two events.
    EXPECT_EQ(events, (std::vector<std::string>{"event 200000 0 1", "event 200000 0 1"})) << Lines();
    // The queue with blocks was never started and the other one had nothing to play, so the output
    // must stay silent.
    EXPECT_TRUE(Peaks().empty());
}

// Besides the alignment of the stems, this makes one refused call for each rule of the group's
// states: adding while started, resuming while playing, starting with no tracks, pausing twice and
// destroying twice.
TEST_F(ScriptAudio, ASyncGroupStartsPausesAndResumesItsStemsInTheSameFrame)
{
    // Two stems with impulses at frames 0 and 2400 (0.5 and 0.25): aligned, the
    // rendered blocks hold two peaks of 0.75 and no stem alone, across a pause
    // over two frames.
    const std::string a = (dir / "a.wav").string(), b = (dir / "b.wav").string();
    // 16384 and 8192 are 0.5 and 0.25 of full scale, so 0.75 can only come from both stems landing
    // on the same frame. The lengths differ, 3000 and 2800 frames, while both impulses lie within
    // the shorter one.
    WriteWave(a, 3000, 16384, {0, 2400});
    WriteWave(b, 2800, 8192, {0, 2400});
    // Sounds are numbered by their order here: 0 is a and 1 is b, the numbers passed to
    // audio_play_in_sync_group.
    const std::string sounds = ".sound \"a\" \"" + a + "\"\n.sound \"b\" \"" + b + "\"\n";
    // The group g gets id 0 and the empty one id 1. The late add still answers 1 although it is
    // refused, so the refusal has to be looked for in the log.
    const std::string create =
        Set("g", Call("audio_create_sync_group", {Num(0.5)})) +
        Show("tracks {0} {1}", {Call("audio_play_in_sync_group", {Get("g"), Num(0)}),
                                Call("audio_play_in_sync_group", {Get("g"), Num(1)})}) +
        Do(Call("audio_start_sync_group", {Get("g")})) +
        Show("late track {0}", {Call("audio_play_in_sync_group", {Get("g"), Num(0)})}) +
        Do(Call("audio_resume_sync_group", {Get("g")})) +
        Show("playing {0} paused {1}", {Call("audio_sync_group_is_playing", {Get("g")}),
                                        Call("audio_sync_group_is_paused", {Get("g")})}) +
        Set("empty", Call("audio_create_sync_group", {Num(1)})) + Do(Call("audio_start_sync_group", {Get("empty")})) +
        Do(Call("audio_destroy_sync_group", {Get("empty")})) + Do(Call("audio_destroy_sync_group", {Get("empty")})) +
        Alarm(0, 2) + Alarm(1, 4) + Alarm(2, 8);
    // The second pause finds the group already paused and is the call that gives the error about a
    // group that isn't playing.
    const std::string pause =
        Do(Call("audio_pause_sync_group", {Get("g")})) + Do(Call("audio_pause_sync_group", {Get("g")})) +
        Show("paused {0} at {1}", {Call("audio_sync_group_is_paused", {Get("g")}),
                                   Call("audio_sync_group_get_track_pos", {Get("g")})});
    const std::string resume = Do(Call("audio_resume_sync_group", {Get("g")}));
    // The last argument runs first, so the new group is created before the other two values are
    // read. It takes id 1, which the destroyed empty group gave up.
    const std::string later = Show("ended playing {0} at {1} reused {2}",
                                   {Call("audio_sync_group_is_playing", {Get("g")}),
                                    Call("audio_sync_group_get_track_pos", {Get("g")}),
                                    Call("audio_create_sync_group", {Num(0)})});
    ASSERT_EQ(Run("-game \"" + Game(create, {{"alarm 0", pause}, {"alarm 1", resume}, {"alarm 2", later}}, "", 800,
                                   sounds) +
                      "\"",
                  10),
              0)
        << Lines();
    // The arguments are evaluated last first; one block of 800 frames (0.0167 s)
    // was rendered before the pause.
    for (const char* want : {"tracks 1 0", "late track 1", "playing 1 paused 0", "paused 1 at 0.02",
                             "ended playing 0 at 0 reused 1"})
        EXPECT_TRUE(Has(want)) << want << "\n" << Lines();
    const std::string all = Lines();
    for (const char* refusal :
         {"Error: Cannot add assets to a sync group that isn't stopped",
          "Error: Cannot resume a sync group that isn't paused", "Error: Cannot play a sync group that contains no tracks",
          "Error: Cannot pause a sync group that isn't playing",
          "Error: Index did not map to an existing audio sync group"})
        EXPECT_NE(all.find(refusal), std::string::npos) << refusal << "\n" << all;
    const auto peaks = Peaks();
    // Stems that drifted apart would show up as separate peaks of 0.5 and 0.25, so both the count
    // and the heights matter.
    ASSERT_EQ(peaks.size(), 2u) << all;
    EXPECT_NEAR(peaks[0].second, 0.75f, 0.75f * 0.3f);
    EXPECT_NEAR(peaks[1].second, 0.75f, 0.75f * 0.3f);
    // The pause held both stems for the two frames between the alarms.
    EXPECT_EQ(peaks[1].first - peaks[0].first, 2400u + 2 * 800u);
}

// Checks that a start which fails halfway leaves nothing behind: the group does not count as
// playing, the single voice can be used again, and no end event is sent for the group.
TEST_F(ScriptAudio, ASyncGroupThatCannotStartGivesBackTheVoicesItTook)
{
    // One voice only: the second track finds none; the first track's voice goes
    // back unregistered, so a plain sound plays on it and its end event names it.
    const std::string a = (dir / "a.wav").string();
    WriteWave(a, 64, 16384, {0});
    const std::string sounds = ".sound \"a\" \"" + a + "\"\n";
    // The voice limit is set before anything plays. The same sound is added twice, which makes two
    // tracks, so the group needs two voices where there is one.
    const std::string create =
        Do(Call("audio_channel_num", {Num(1)})) + Set("g", Call("audio_create_sync_group", {Num(0)})) +
        Do(Call("audio_play_in_sync_group", {Get("g"), Num(0)})) + Do(Call("audio_play_in_sync_group", {Get("g"), Num(0)})) +
        Do(Call("audio_start_sync_group", {Get("g")})) +
        Show("group playing {0}", {Call("audio_sync_group_is_playing", {Get("g")})}) +
        Show("plain {0}", {Call("audio_play_sound", {Num(0), Num(0), Num(0)})});
    const std::string ended = Show("ended {0} {1}", {Async("sound_id"), Async("was_stopped")});
    ASSERT_EQ(Run("-game \"" + Game(create, {{"async audio_playback_ended", ended}}, "", 800, sounds) + "\"", 3), 0)
        << Lines();
    EXPECT_NE(Lines().find("Error: Failed to play sync group - could not acquire voice for channel"), std::string::npos)
        << Lines();
    std::vector<std::string> ends;
    for (const std::string& l : lines)
        if (l.rfind("ended ", 0) == 0) ends.push_back(l);
    EXPECT_TRUE(Has("group playing 0")) << Lines();
    // The first voice id in the other tests is 400001. Here the plain sound gets 400002, so the
    // failed start has used up an id even though it returned the voice.
    EXPECT_TRUE(Has("plain 400002")) << Lines();
    // Exactly one end event, with was_stopped 0: the plain sound ran to its end.
    EXPECT_EQ(ends, (std::vector<std::string>{"ended 400002 0"})) << Lines();
    EXPECT_EQ(Peaks().size(), 1u);
}

// Follows samples from the microphone doubles through the library's reduction and the async event
// into g_recorded, and compares them with Reference, which does the same reduction on what was
// fed.
TEST_F(ScriptAudio, RecordingDeliversTheReducedInputOfEachLiveInputAsBuffers)
{
    // Two microphones at 48000 Hz, 480 frames a frame each: 160 samples at
    // 16000 Hz per delivery reach the game as "audio recording" buffers. Input 0
    // stops after two frames while input 1 keeps delivering; a new start then
    // takes handle 0 again.
    const std::string create =
        Show("recorders {0} name {1} rate {2} format {3}",
             {Call("audio_get_recorder_count"),
              Call("ds_map_find_value", {Call("audio_get_recorder_info", {Num(1)}), Str("name")}),
              Call("ds_map_find_value", {Call("audio_get_recorder_info", {Num(0)}), Str("sample_rate")}),
              Call("ds_map_find_value", {Call("audio_get_recorder_info", {Num(0)}), Str("data_format")})}) +
        Set("r0", Call("audio_start_recording", {Num(0)})) + Set("r1", Call("audio_start_recording", {Num(1)})) +
        Show("handles {0} {1} again {2} none {3}",
             {Get("r0"), Get("r1"), Call("audio_start_recording", {Num(1)}), Call("audio_start_recording", {Num(2)})}) +
        Alarm(0, 2) + Alarm(1, 4);
    // The first stop is a statement of its own. With both stops as arguments of one call, the
    // later argument would run first and the two answers would change places.
    const std::string stop = Set("s", Call("audio_stop_recording", {Get("r0")})) +
                             Show("stop {0} twice {1}", {Get("s"), Call("audio_stop_recording", {Get("r0")})});
    // Started and stopped within one event, so the restart shows the handle again without adding
    // recorded data for input 0.
    const std::string restart = Show("restart {0}", {Call("audio_start_recording", {Num(0)})}) +
                                Do(Call("audio_stop_recording", {Num(0)}));
    // Keeps the bytes while the event is being handled and prints their length. 160 samples of 2
    // bytes give the expected 320.
    const std::string recorded = Do(Call("test_recorded", {Async("buffer_id"), Async("channel_index")})) +
                                 Show("len {0} ch {1}", {Async("data_len"), Async("channel_index")});
    ASSERT_EQ(Run("-game \"" +
                      Game(create, {{"alarm 0", stop}, {"alarm 1", restart}, {"async audio_recording", recorded}},
                           Do(Call("test_mic_feed", {Num(480)}))) +
                      "\"",
                  6),
              0)
        << Lines();
    // Arguments are evaluated last first.
    for (const char* want : {"recorders 2 name mic1 rate 16000 format 4", "handles 0 1 again -1 none -1",
                             "stop 0 twice -1", "restart 0", "len 320 ch 1"})
        EXPECT_TRUE(Has(want)) << want << "\n" << Lines();
    const std::string all = Lines();
    for (const char* refusal : {"Error: Audio input device is already active",
                                "Error: Index does not map to an existing audio input device",
                                "Error: Failed to close audio input device"})
        EXPECT_NE(all.find(refusal), std::string::npos) << refusal << "\n" << all;
    for (int m = 0; m < 2; ++m)
    {
        // The deliveries are one input: its reduction runs on across them.
        std::vector<int16_t> fed;
        for (const auto& block : g_mics[m].fed)
            fed.insert(fed.end(), block.begin(), block.end());
        ASSERT_FALSE(fed.empty()) << "input " << m;
        // 48000 / 16000 = 3 inputs for each output.
        const std::vector<int16_t> want = Reference(fed, 3.0);
        // Each delivery has 480 frames, a multiple of 3, so the number of outputs is exactly a
        // third of the input with nothing left over.
        EXPECT_EQ(want.size(), fed.size() / 3) << "input " << m;
        std::vector<int16_t> got(g_recorded[m].size() / 2);
        // The recorded data is a byte vector, so it is copied into 16-bit storage before it is
        // compared as samples.
        memcpy(got.data(), g_recorded[m].data(), got.size() * 2);
        // What was fed after the last poll (or before a stop) never arrives.
        ASSERT_LE(got.size(), want.size()) << "input " << m;
        // Only the start of the reference, as long as what arrived, is compared. A lost or
        // repeated delivery in between would shift all later samples and fail here.
        EXPECT_EQ(got, std::vector<int16_t>(want.begin(), want.begin() + (long)got.size())) << "input " << m;
    }
    // Input 1 kept delivering after input 0 stopped.
    EXPECT_EQ(g_recorded[0].size(), 320u);
    EXPECT_GE(g_recorded[1].size(), 4u * 320u);
}

// Calls the reduction directly, without a game, because the recording test only reaches the
// whole-number ratio of 3.
TEST(CaptureReduction, TheStepBoundsWhatOneDeliveryWritesWhateverTheHostHandsOver)
{
    // 44100 Hz (a fractional step): the count follows the 14-bit step; a
    // delivery larger than the scratch is cut at its capacity, never past it.
    std::vector<int16_t> x(4410);
    // Values from -1500 to 1500, so the folds cover the rounding of both positive and negative
    // sums.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (int16_t)((int)(i * 97 % 3001) - 1500);
    // 0x7777 lies outside the range of the signal and marks elements that were not written. The
    // 2000 places are more than this input needs.
    std::vector<int16_t> out(2000, 0x7777);
    const uint32_t n = vxalcCaptureDecimate(x.data(), (uint32_t)x.size(), 44100.0 / 16000.0, out.data(), 2000);
    const std::vector<int16_t> ref = Reference(x, 44100.0 / 16000.0);
    // The shortened step shows in the count. Output 1600 stops at 1600 * 45158 >> 14 = 4409, still
    // inside the 4410 inputs, so there are 1601 outputs. The exact ratio would stop at 4410 and
    // give 1600.
    ASSERT_EQ(n, ref.size());
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + n), ref);
    std::vector<int16_t> small(1024 + 1, 0x7777);
    // At ratio 1.0 the 4410 inputs ask for more outputs than the capacity of 1024, so the count
    // must stop there. The vector has one extra element, which must keep its mark.
    EXPECT_EQ(vxalcCaptureDecimate(x.data(), (uint32_t)x.size(), 1.0, small.data(), 1024), 1024u);
    EXPECT_EQ(small[1024], 0x7777);
}

// A fixture without the capture doubles, so the host's own audio output is the one in use.
class SdlAudioGame : public testgame::HostGame
{
};

TEST_F(SdlAudioGame, TheSdlOutputRendersTheGameIntoTheDriverAndFallsBackWithoutOne)
{
    const std::string wav = (dir / "impulse.wav").string();
    WriteWave(wav, 64, 16384, {0});
    // The game ends once its sound is heard out: the driver's thread mixes and
    // writes on real time, which frames of the fake clock could outrun.
    const std::string game = Write(".sound \"i\" \"" + wav + "\"\n" +
                                   Code("create", Do(Call("audio_play_sound", {Num(0), Num(0), Num(0)}))) +
                                   Code("step", Call("audio_is_playing", {Num(0)}) + Num(0) +
                                                        "    set.v.v eq\n    bf playing\n" +
                                                        Do(Call("game_end", {})) + "playing:\n") +
                                   ".object P\n    .event create 0 create\n    .event step 0 step\n.endobject\n"
                                   ".rooms 0\n.window 32 32\n"
                                   ".room Only\n    .instance P 0 0 100001\n.endroom\n");
    const std::string raw = (dir / "out.raw").string();
    // Plays the game once with the named SDL audio driver. SDL takes the driver and the disk
    // driver's file and delay from the environment, so these must be set before the host starts.
    auto run = [&](const char* driver)
    {
        setenv("SDL_AUDIODRIVER", driver, 1);
        setenv("SDL_DISKAUDIOFILE", raw.c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", "1", 1);
        HostOptions o;
        // Only an upper limit: the step code ends the game as soon as the sound is no longer
        // playing.
        o.frames = 100000;
        o.clock = "fake:16666";
        o.saveDir = (dir / "save").string();
        o.audio = "sdl";
        o.commandLine = "-game \"" + game + "\"";
        const int status = HostDriver_Run(o);
        // Removed again after each run, because the environment belongs to the whole process and
        // would choose the driver for later tests too.
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("SDL_DISKAUDIOFILE");
        unsetenv("SDL_DISKAUDIODELAY");
        return status;
    };
    // No such driver: SDL opens nothing and the null device plays instead.
    ASSERT_EQ(run("no-such-driver"), 0);
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    EXPECT_NE(all.find("Warning: Could not initialize audio output device. Falling back to dummy device."),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("Note: No audio will be heard."), std::string::npos) << all;
    lines.clear();
    ASSERT_EQ(run("disk"), 0);
    std::ifstream in(raw, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 0u) << "the disk driver wrote nothing";
    // Interleaved float stereo at the device's rate: the impulse once, at 0.5
    // in both channels, everything else silent.
    std::vector<float> f(bytes.size() / 4);
    // Four bytes make one float, and a left and a right float make one frame.
    memcpy(f.data(), bytes.data(), f.size() * 4);
    std::vector<size_t> loud;
    for (size_t i = 0; i < f.size(); ++i)
        if (std::fabs(f[i]) > 0.001f) loud.push_back(i);
    // One impulse gives two loud floats, one per channel. The first must have an even index, which
    // is the left side of a frame, and the second must follow directly.
    ASSERT_EQ(loud.size(), 2u);
    EXPECT_EQ(loud[0] % 2, 0u);
    EXPECT_EQ(loud[1], loud[0] + 1);
    // The mono impulse is expected at 0.5 * 0.7071, about 0.354, in each channel, and the two
    // channels must agree almost exactly.
    EXPECT_NEAR(f[loud[0]], 0.5f * 0.7071f, 0.1f);
    EXPECT_NEAR(f[loud[0]], f[loud[1]], 1e-6f);
}

// Uses sox as an independent measure: each case is measured once by audio_sound_length and once by
// sox on a raw file of the same size and format. The sox program has to be installed, or the test
// stops at the missing length line.
TEST_F(ScriptAudio, BufferSoundDurationsAgreeWithSoxOnTheSameRawData)
{
    struct Case
    {
        // channels is the value passed to the builtin: 0 for mono, 1 for stereo and 2 for 3D. The
        // last is a single channel, so its sox options say -c 1.
        int format, rate, channels, bytes;
        const char* soxFormat;
    };
    // A trailing partial frame (30001 stereo s16 bytes) counts for nothing.
    const std::vector<Case> cases = {{4, 16000, 0, 32000, "-e signed -b 16 -c 1"},
                                     {1, 44100, 1, 44100, "-e unsigned -b 8 -c 2"},
                                     {4, 22050, 1, 30001, "-e signed -b 16 -c 2"},
                                     {1, 8000, 2, 12345, "-e unsigned -b 8 -c 1"}};
    // 44100 bytes is the largest length among the cases, so one buffer serves them all.
    std::string create = Set("b", Call("buffer_create", {Num(44100), Num(0), Num(1)})) +
                         Do(Call("buffer_fill", {Get("b"), Num(0), Num(1), Num(128), Num(44100)}));
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        // Formatted with six decimals, since a plain number is printed with two, as in the 0.50 of
        // the buffer sound test.
        create += Show("case " + std::to_string(i) + " {0}",
                       {Call("string_format", {Call("audio_sound_length", {Call("audio_create_buffer_sound",
                                                                                {Get("b"), Num(c.format), Num(c.rate),
                                                                                 Num(0), Num(c.bytes), Num(c.channels)})}),
                                               Num(1), Num(6)})});
    }
    ASSERT_EQ(Run("-game \"" + Game(create, {}) + "\"", 1), 0) << Lines();
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Case& c = cases[i];
        const std::string raw = (dir / ("case" + std::to_string(i) + ".raw")).string();
        {
            // The inner block closes the file, and so flushes it, before sox opens it. Zeros will
            // do, because the length depends only on the number of bytes.
            std::ofstream out(raw, std::ios::binary);
            const std::vector<char> zeros((size_t)c.bytes, 0);
            out.write(zeros.data(), (std::streamsize)zeros.size());
        }
        // Raw data has no header, so the rate, encoding and channels are given as options. The
        // stat effect prints to the error stream, which is joined to the output that popen reads.
        const std::string cmd = "sox -t raw -r " + std::to_string(c.rate) + " " + c.soxFormat + " \"" + raw +
                                "\" -n stat 2>&1";
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string text;
        char chunk[256];
        while (fgets(chunk, sizeof chunk, p))
            text += chunk;
        pclose(p);
        const size_t at = text.find("Length (seconds):");
        ASSERT_NE(at, std::string::npos) << text;
        // 17 is the number of characters in "Length (seconds):"; stod skips the spaces after it.
        const double sox = std::stod(text.substr(at + 17));
        const std::string prefix = "case " + std::to_string(i) + " ";
        // Stays at -1 if the case printed no line, which fails the comparison instead of passing
        // by accident.
        double ours = -1;
        for (const std::string& l : lines)
            if (l.rfind(prefix, 0) == 0) ours = std::stod(l.substr(prefix.size()));
        // The printed value is rounded to six decimals, so the margin is a little wider than that
        // rounding. For 30001 bytes, 7500 whole frames at 22050 Hz give 0.340136 seconds.
        EXPECT_NEAR(ours, sox, 2e-6) << i << "\n" << Lines();
    }
}

// The stop does not free the voice at once, so the next block must not join the one that is
// fading, or it would go silent with it.
TEST_F(ScriptAudio, ABlockQueuedWhileTheQueuesVoiceFadesPlaysOnANewVoice)
{
    // Block A plays, then its voice is stopped (a fade): block B, queued after,
    // takes a new voice and is heard; both blocks are reported, in order.
    const std::string create =
        ImpulseBuffer("a", 4800, {0}) + ImpulseBuffer("b", 400, {0}) +
        Set("q", Call("audio_create_play_queue", {Num(4), Num(48000), Num(0)})) +
        Set("v", Call("audio_queue_sound", {Get("q"), Get("a"), Num(0), Num(9600)})) +
        Do(Call("audio_play_sound", {Get("q"), Num(0), Num(0)})) + Alarm(0, 2);
    // Block a has 4800 frames, six pulls of 800, so it is still playing when alarm 0 stops it.
    // Playing the queue afterwards returns 400002, the voice block b was given, and not the old
    // one.
    const std::string later = Do(Call("audio_stop_sound", {Get("v")})) +
                              Set("w", Call("audio_queue_sound", {Get("q"), Get("b"), Num(0), Num(800)})) +
                              Show("voices {0} {1} played {2}", {Get("v"), Get("w"),
                                                                 Call("audio_play_sound", {Get("q"), Num(0), Num(0)})});
    const std::string playback =
        Show("event {0} {1} {2}", {Async("queue_id"), Async("buffer_id"), Async("queue_shutdown")});
    ASSERT_EQ(Run("-game \"" + Game(create, {{"alarm 0", later}, {"async audio_playback", playback}}) + "\"", 6), 0)
        << Lines();
    EXPECT_TRUE(Has("voices 400001 400002 played 400002")) << Lines();
    std::vector<std::string> events;
    for (const std::string& l : lines)
        if (l.rfind("event ", 0) == 0) events.push_back(l);
    // The block that was cut short is still reported, ahead of the later one, and neither carries
    // the shutdown flag, since the queue itself was not freed.
    EXPECT_EQ(events, (std::vector<std::string>{"event 200000 0 0", "event 200000 1 0"})) << Lines();
    // One peak from the start of each block: the first was heard before the stop, the second on
    // the new voice.
    EXPECT_EQ(Peaks().size(), 2u) << Lines();
}

TEST_F(ScriptAudio, TheHostsFileInputIsRecordedAtTheClocksPace)
{
    // --audio-input: a 48000 Hz file is the one capture device; over the frames
    // the clock delivers its samples, reduced to 16000 Hz, starting with its
    // first sample.
    std::vector<int16_t> x(48000);
    // The same sawtooth as microphone 0, over one second, which is far more than the ten frames of
    // this run use up.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = Signal(0, (int32_t)i);
    const std::string wav = (dir / "mic.wav").string();
    {
        // The header is written out here because WriteWave can only place one value at chosen
        // samples, not a whole signal.
        std::ofstream out(wav, std::ios::binary);
        auto u32 = [&](uint32_t v) { out.write((const char*)&v, 4); };
        auto u16 = [&](uint16_t v) { out.write((const char*)&v, 2); };
        const uint32_t bytes = (uint32_t)x.size() * 2;
        out.write("RIFF", 4), u32(36 + bytes), out.write("WAVE", 4);
        out.write("fmt ", 4), u32(16), u16(1), u16(1), u32(48000), u32(96000), u16(2), u16(16);
        out.write("data", 4), u32(bytes);
        out.write((const char*)x.data(), bytes);
    }
    // Without this the hook would put the two test microphones in place of the host's file input.
    g_useMics = false;
    const std::string create =
        Show("name {0} handle {1}", {Call("ds_map_find_value", {Call("audio_get_recorder_info", {Num(0)}), Str("name")}),
                                     Call("audio_start_recording", {Num(0)})});
    const std::string recorded = Do(Call("test_recorded", {Async("buffer_id"), Async("channel_index")}));
    // The options are filled in by hand because the run needs audioInput to be set.
    HostOptions o;
    o.frames = 10;
    o.clock = "fake:16666";
    o.saveDir = (dir / "save").string();
    o.audioInput = wav;
    o.commandLine = "-game \"" + Game(create, {{"async audio_recording", recorded}}) + "\"";
    ASSERT_EQ(HostDriver_Run(o), 0) << Lines();
    EXPECT_TRUE(Has("name file handle 0")) << Lines();
    std::vector<int16_t> got(g_recorded[0].size() / 2);
    memcpy(got.data(), g_recorded[0].data(), got.size() * 2);
    // About a third of 800 frames a frame, over the frames polled after the start.
    ASSERT_GE(got.size(), 7u * 266u) << Lines();
    EXPECT_LE(got.size(), 10u * 267u);
    // The first output of the reduction is the first input itself, so this shows that the
    // recording starts at the beginning of the file.
    EXPECT_EQ(got[0], x[0]);
    // Averages cannot leave the range of their inputs, so a value beyond 2000 in either direction
    // did not come from this signal.
    for (int16_t v : got)
        ASSERT_TRUE(v >= -2000 && v <= 2000) << v;
}

// Checks the recording twice: sample by sample against Reference, and by measuring its pitch,
// which does not depend on Reference being right.
TEST_F(ScriptAudio, ARecorded440HzToneReads440HzAtTheRecordingsRate)
{
    // Two seconds of a 440 Hz tone at 48000 Hz from --audio-input, delivered a
    // frame's worth at a time: read back at 16000 Hz it is 440 Hz, a third of the
    // frames long, and no delivery's edge steps out of the tone.
    const std::vector<int16_t> tone = soundgame::Sine(3 * 48000, 440, 0.5);
    // The file holds three seconds, longer than the run of 130 frames of 16666 microseconds, about
    // 2.17 seconds, so the input does not run out.
    const std::string wav = (dir / "tone.wav").string();
    soundgame::WriteWave(wav, tone);
    g_useMics = false;
    const std::string create = Do(Call("audio_start_recording", {Num(0)}));
    const std::string recorded = Do(Call("test_recorded", {Async("buffer_id"), Async("channel_index")}));
    HostOptions o;
    o.frames = 130;
    o.clock = "fake:16666";
    o.saveDir = (dir / "save").string();
    o.audioInput = wav;
    o.commandLine = "-game \"" + Game(create, {{"async audio_recording", recorded}}) + "\"";
    ASSERT_EQ(HostDriver_Run(o), 0) << Lines();
    std::vector<int16_t> got(g_recorded[0].size() / 2);
    memcpy(got.data(), g_recorded[0].data(), got.size() * 2);
    // About 2.17 seconds at 16000 Hz is some 34600 samples, enough for the two seconds compared.
    ASSERT_GE(got.size(), 32000u) << Lines();
    got.resize(32000);
    std::vector<int16_t> want = Reference(tone, 3.0);
    want.resize(32000);
    EXPECT_EQ(got, want);
    // Upward zero crossings, placed between their samples.
    std::vector<double> up;
    // The crossing is placed by a straight line between the two samples: -300 followed by 100 puts
    // it 300 / 400 = 0.75 of the way along. Whole sample positions would make the measured pitch
    // coarser.
    for (size_t i = 1; i < got.size(); ++i)
        if (got[i - 1] < 0 && got[i] >= 0) up.push_back((double)(i - 1) + (double)-got[i - 1] / (got[i] - got[i - 1]));
    // Two seconds at 440 Hz have about 880 upward crossings, so 800 only guards against a result
    // built on too few.
    ASSERT_GT(up.size(), 800u);
    // There is one period fewer than there are crossings. Dividing by the time from the first to
    // the last crossing leaves out the partial periods at both ends.
    const double hz = (double)(up.size() - 1) / ((up.back() - up.front()) / 16000.0);
    EXPECT_NEAR(hz, 440.0, 0.05);
}

TEST_F(ScriptAudio, AStoppedSyncGroupFadesOutThenStopsAndCanPlayAgain)
{
    // A looping group stopped while it plays fades (not playing any more), is
    // stopped once its fades end, then plays again from the start; replayed while
    // still fading it stops at once and starts over.
    const std::string a = (dir / "a.wav").string();
    // With no positions given the wave is silent. Only the state of the group is looked at here,
    // not the sound.
    WriteWave(a, 4800, 8000, {});
    const std::string sounds = ".sound \"a\" \"" + a + "\"\n";
    const std::string create = Set("g", Call("audio_create_sync_group", {Num(1)})) +
                               Do(Call("audio_play_in_sync_group", {Get("g"), Num(0)})) +
                               Do(Call("audio_start_sync_group", {Get("g")})) + Alarm(0, 2) + Alarm(1, 5);
    // The group stops counting as playing as soon as the stop is asked for, and its position reads
    // 0. The second stop is therefore refused, which gives the error checked at the end.
    const std::string stop = Do(Call("audio_stop_sync_group", {Get("g")})) +
                             Show("fading playing {0} at {1}", {Call("audio_sync_group_is_playing", {Get("g")}),
                                                                Call("audio_sync_group_get_track_pos", {Get("g")})}) +
                             Do(Call("audio_stop_sync_group", {Get("g")}));
    // By this alarm the first fade is over and the start is an ordinary one. The stop and start
    // that follow in the same event cover a replay during the fade.
    const std::string again = Do(Call("audio_start_sync_group", {Get("g")})) +
                              Show("again playing {0}", {Call("audio_sync_group_is_playing", {Get("g")})}) +
                              Do(Call("audio_stop_sync_group", {Get("g")})) +
                              Do(Call("audio_start_sync_group", {Get("g")})) +
                              Show("replayed playing {0}", {Call("audio_sync_group_is_playing", {Get("g")})});
    ASSERT_EQ(Run("-game \"" + Game(create, {{"alarm 0", stop}, {"alarm 1", again}}, "", 800, sounds) + "\"", 7), 0)
        << Lines();
    for (const char* want : {"fading playing 0 at 0", "again playing 1", "replayed playing 1"})
        EXPECT_TRUE(Has(want)) << want << "\n" << Lines();
    EXPECT_NE(Lines().find("Error: Cannot stop a sync group that isn't playing"), std::string::npos) << Lines();
}
} // namespace

TEST_F(ScriptAudio, AVoiceCountPastWhatTheMixerTakesIsItsBound)
{
    // audio_channel_num(2^31 - 1) once made that many voices; the library takes
    // 256, says so in the engine's log, and the game's sounds still play.
    verbose = true;
    const std::string a = (dir / "a.wav").string();
    WriteWave(a, 64, 16384, {0});
    // The voice count comes before the play, so the sound has to start with the reduced number of
    // voices in place.
    const std::string create = Do(Call("audio_channel_num", {Num(2147483647.0)})) +
                               Show("plain {0}", {Call("audio_play_sound", {Num(0), Num(0), Num(0)})});
    ASSERT_EQ(Run("-game \"" + Game(create, {}, "", 800, ".sound \"a\" \"" + a + "\"\n") + "\"", 2), 0) << Lines();
    // The log shows the count that was used, 256, and not the one the script asked for.
    EXPECT_TRUE(Has("Setting audio channel count to 256")) << Lines();
    // The first voice id as in the other tests, so the large request did not disturb the
    // numbering.
    EXPECT_TRUE(Has("plain 400001")) << Lines();
    EXPECT_FALSE(Peaks().empty());
}
