// Decoder streams against oggdec: Ogg Vorbis images and files decode to oggdec's
// frame count and samples (within a few LSB), seeks land where oggdec's output
// says, loops repeat [a, b) across block boundaries with markers that tell the
// stream position; the loop-point clamps and the Finished/Open transitions;
// the memory callbacks; WAV files written by Python's wave module play their
// data and each refused header gives its text.
#include "VXAL/StreamFixtures.h"
#include "VXAL/src/Audio_Engine.h"
#include "VXAL/src/Audio_Hooks.h"
#include "VXAL/src/Audio_Stream.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"
#include "VXAL/src/VXAL.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Same scheme as in the sound tests: a global, since the hook cannot reach the fixture. Each entry
// is the level, a space and the text with its newline.
std::vector<std::string> g_logged;
void Capture(int32_t level, const char* text, const char*)
{
    g_logged.push_back(std::to_string(level) + " " + text);
}
const AudioLoggerHooks kCapture{Capture};

constexpr double kRate = 44100.0;
// Seconds that truncate to exactly frame f at 44100 Hz.
double At(int64_t f)
{
    // Half a frame is added so that rounding in the division cannot drop the product below f:
    // At(500) is 500.5 / 44100, which truncates back to 500, while 500 / 44100 might come out as
    // 499.
    return ((double)f + 0.5) / kRate;
}

// Decodes through 16384-byte blocks until the stream stops being Open or
// frames have been produced; each frame's stream position from the markers.
struct Decoded
{
    // Interleaved, so a stereo stream has two samples here for each entry in positions.
    std::vector<int16_t> samples;
    std::vector<int64_t> positions;
};
// Takes whole blocks, so it may return more frames than asked for; callers compare with "at
// least". SIZE_MAX means play until the stream leaves Open, which must not be used on a stream
// that loops.
Decoded Pull(CompressedAudioStream& s, size_t frames, int channels)
{
    Decoded d;
    // Holds 8192 mono or 4096 stereo frames of 16-bit samples.
    std::vector<uint8_t> block(16384);
    while (s.GetState() == StreamState::Open && d.positions.size() < frames)
    {
        StreamBuffer b(block.data(), block.size(), -1);
        s.Decode(b);
        const uint64_t fb = (uint64_t)channels * 2;
        const size_t n = (size_t)(b.used / fb);
        // A marker gives the stream position of the frame at its offset, and frames after it count
        // on from there. With a marker at offset 300 for position 11025, frame 310 is at 11035.
        // The last marker at or before the frame wins, which relies on ascending offsets; -1 means
        // none applied.
        for (size_t i = 0; i < n; ++i)
        {
            const StreamMarker* m = nullptr;
            for (const StreamMarker& k : b.markers)
                if (k.frameOffset <= i) m = &k;
            d.positions.push_back(m ? m->position + (int64_t)(i - m->frameOffset) : -1);
        }
        const int16_t* p = (const int16_t*)b.data;
        d.samples.insert(d.samples.end(), p, p + n * (size_t)channels);
        // An Open stream that yields no bytes would otherwise keep this loop going forever.
        if (b.used == 0) break;
    }
    return d;
}

// Works in int because two 16-bit samples can differ by up to 65535. Nothing checks the ranges, so
// callers assert the sizes before comparing.
int MaxDiff(const std::vector<int16_t>& a, size_t at, const std::vector<int16_t>& ref, size_t refAt, size_t count)
{
    int worst = 0;
    for (size_t i = 0; i < count; ++i)
        worst = std::max(worst, std::abs((int)a[at + i] - (int)ref[refAt + i]));
    return worst;
}

// The streams are used directly, without VXAL_Init: decoding needs neither a device nor voices.
class AudioStreams : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its fixtures.
        ASSERT_FALSE(streamfix::Dir().empty()) << "python3, oggenc and oggdec make the fixtures";
        g_logged.clear();
        VXAL_SetLogger(&kCapture);
        // Takes away any file hooks an earlier test may have installed, so the file streams read
        // the fixtures from disk.
        VXAL_SetFileSystem(nullptr);
    }
    void TearDown() override { VXAL_SetLogger(nullptr); }
    bool Logged(const std::string& line) const
    {
        for (const std::string& l : g_logged)
            if (l == line) return true;
        return false;
    }
};

TEST_F(AudioStreams, VorbisImagesAndFilesDecodeToOggdecsFramesAndSamples)
{
    for (const char* name : {"mono", "stereo"})
    {
        const std::vector<uint8_t> image = streamfix::Read(std::string(name) + ".ogg");
        const std::vector<int16_t> ref = streamfix::Reference(name);
        const int channels = std::string(name) == "mono" ? 1 : 2;
        VorbisMemoryStream memory(image.data(), (uint32_t)image.size());
        VorbisFileStream file(streamfix::Path(std::string(name) + ".ogg"));
        // Memory and file streams go through the same checks by way of the base class, so both
        // must agree on length, samples, positions and states.
        for (CompressedAudioStream* s : {(CompressedAudioStream*)&memory, (CompressedAudioStream*)&file})
        {
            s->Open();
            ASSERT_EQ(s->GetState(), StreamState::Open) << name << s->GetErrorText();
            EXPECT_EQ(s->Info().channels, channels);
            EXPECT_EQ(s->Info().sampleRate, 44100);
            // Length counts frames while the reference holds single samples, hence the factor.
            EXPECT_EQ(s->Length() * channels, (int64_t)ref.size()) << name;
            const Decoded d = Pull(*s, SIZE_MAX, channels);
            EXPECT_EQ(s->GetState(), StreamState::Finished);
            ASSERT_EQ(d.samples.size(), ref.size()) << name;
            EXPECT_LE(MaxDiff(d.samples, 0, ref, 0, ref.size()), 4) << name;
            // Looks at every 997th frame; 997 does not divide the block size, so the checks fall
            // at varying places inside the blocks.
            for (size_t i = 0; i < d.positions.size(); i += 997)
                ASSERT_EQ(d.positions[i], (int64_t)i) << name;
            s->Close();
            EXPECT_EQ(s->GetState(), StreamState::Closed);
        }
        // Decodes the whole image into one buffer that the caller then owns: the samples go back
        // through VXAL_Free, the object through delete, in that order.
        StreamBuffer* all = VorbisMemoryStream::DecodeAll(image.data(), (uint32_t)image.size());
        ASSERT_NE(all, nullptr);
        // used counts bytes, two for each 16-bit sample.
        ASSERT_EQ(all->used, ref.size() * 2);
        EXPECT_EQ(all->format, channels == 1 ? AL_FORMAT_MONO16 : AL_FORMAT_STEREO16);
        EXPECT_LE(MaxDiff(std::vector<int16_t>((int16_t*)all->data, (int16_t*)all->data + ref.size()), 0, ref, 0,
                          ref.size()),
                  4);
        VXAL_Free(all->data);
        delete all;
    }
    EXPECT_TRUE(g_logged.empty()) << g_logged.front();
}

TEST_F(AudioStreams, ASeekLandsOnOggdecsFrameAndALoopRepeatsAcrossBlocks)
{
    const std::vector<uint8_t> image = streamfix::Read("mono.ogg");
    const std::vector<int16_t> ref = streamfix::Reference("mono");
    {
        VorbisMemoryStream s(image.data(), (uint32_t)image.size());
        s.Open();
        s.Seek(At(22050));
        EXPECT_EQ(s.Position(), 22050);
        const Decoded d = Pull(s, SIZE_MAX, 1);
        // The stream has 50000 frames, so 27950 remain after a seek to 22050.
        ASSERT_EQ(d.samples.size(), ref.size() - 22050);
        EXPECT_LE(MaxDiff(d.samples, 0, ref, 22050, d.samples.size()), 4);
        EXPECT_EQ(d.positions.front(), 22050);
        s.Close();
    }
    // [a, b) with b - a not a multiple of the block's 8192 frames, so jumps fall
    // inside blocks.
    const int64_t a = 11025, b = 33075;
    VorbisMemoryStream s(image.data(), (uint32_t)image.size());
    s.Open();
    // The start goes first, while the end is still the stream's length. Each point is clamped
    // against the other, so the order matters when both change.
    s.SetLoopStart(At(a));
    s.SetLoopEnd(At(b));
    s.SetLooping(true);
    ASSERT_EQ(s.LoopStart(), a);
    ASSERT_EQ(s.LoopEnd(), b);
    // The first pass up to the loop end plus three repeats: 33075 + 3 x 22050 = 99225 frames.
    const size_t want = (size_t)(b + 3 * (b - a));
    const Decoded d = Pull(s, want, 1);
    ASSERT_GE(d.samples.size(), want);
    EXPECT_EQ(s.GetState(), StreamState::Open) << "a loop never finishes";
    // The first pass begins at frame 0, not at the loop start; the loop region matters only once
    // its end is reached.
    EXPECT_LE(MaxDiff(d.samples, 0, ref, 0, (size_t)b), 4);
    for (int k = 0; k < 3; ++k)
    {
        // The repeats begin at output frames 33075, 55125 and 77175. The frame before each is b -
        // 1, because the loop end itself is not played.
        const size_t at = (size_t)(b + k * (b - a));
        EXPECT_LE(MaxDiff(d.samples, at, ref, (size_t)a, (size_t)(b - a)), 4) << "repeat " << k;
        EXPECT_EQ(d.positions[at - 1], b - 1) << "repeat " << k;
        EXPECT_EQ(d.positions[at], a) << "the marker of the jump, repeat " << k;
        EXPECT_EQ(d.positions[at + 100], a + 100);
    }
    s.Close();
}

TEST_F(AudioStreams, LoopPointsAreClampedIntoTheStream)
{
    const std::vector<uint8_t> image = streamfix::Read("mono.ogg");
    VorbisMemoryStream s(image.data(), (uint32_t)image.size());
    s.Open();
    const int64_t L = s.Length();
    // The expected values below are built on this length, so another length has to stop the test.
    ASSERT_EQ(L, 50000);
    struct Case
    {
        // True tests the start, false the end. The region always keeps at least one frame: an end
        // at or below start 1000 becomes 1001, and a start at or past end 2000 becomes 1999.
        bool start;
        int64_t otherStart, otherEnd; // the loop region before the call
        double seconds;
        int64_t expected;
    } cases[] = {
        {false, 0, L, 0.0, L},              // end 0: the whole stream
        {false, 0, L, At(60000), L},        // past the length
        {false, 0, L, -1.0, 1},             // negative
        {false, 1000, L, At(500), 1001},    // at or below the start
        {false, 0, L, At(20000), 20000},    // inside
        {true, 0, L, At(L), L - 1},         // at the length
        {true, 0, L, -0.5, 0},              // negative
        {true, 0, 2000, At(3000), 1999},    // at or past the end
        {true, 0, L, At(1234), 1234},       // inside
    };
    for (const Case& c : cases)
    {
        // Resets in this order because the clamps depend on each other: the end goes to the full
        // length first, so the new start is not held down by the previous case's end, and only
        // then is the new end set.
        s.SetLoopEnd(0.0);
        s.SetLoopStart(At(c.otherStart));
        s.SetLoopEnd(c.otherEnd == L ? 0.0 : At(c.otherEnd));
        ASSERT_EQ(s.LoopStart(), c.otherStart);
        ASSERT_EQ(s.LoopEnd(), c.otherEnd);
        if (c.start)
            s.SetLoopStart(c.seconds);
        else
            s.SetLoopEnd(c.seconds);
        EXPECT_EQ(c.start ? s.LoopStart() : s.LoopEnd(), c.expected)
            << (c.start ? "start " : "end ") << c.seconds;
    }
    s.Close();
}

TEST_F(AudioStreams, AFinishedStreamOpensAgainOnlyWhenThereIsMoreToDecode)
{
    const std::vector<uint8_t> image = streamfix::Read("mono.ogg");
    const std::vector<int16_t> ref = streamfix::Reference("mono");
    VorbisMemoryStream s(image.data(), (uint32_t)image.size());
    s.Open();
    // Looping turned on past the loop end: no jump, the stream plays out.
    s.Seek(At(40000));
    s.SetLoopEnd(At(20000));
    s.SetLooping(true);
    const Decoded d = Pull(s, SIZE_MAX, 1);
    EXPECT_EQ(d.samples.size(), ref.size() - 40000);
    EXPECT_EQ(s.GetState(), StreamState::Finished);
    s.SetLooping(false);
    EXPECT_EQ(s.GetState(), StreamState::Finished) << "nothing left after the end";
    s.SetLooping(true);
    // Turning looping on could reopen a finished stream, but the position is 50000 and the region
    // ends at 20000.
    EXPECT_EQ(s.GetState(), StreamState::Finished) << "the position is not in the loop region";
    s.Seek(At(100));
    EXPECT_EQ(s.GetState(), StreamState::Open) << "a seek before the end";
    // Decode into a full block: one marker, nothing written.
    uint8_t byte = 0;
    StreamBuffer full(&byte, 1, -1);
    // Fills the one-byte block, leaving no room for even one frame.
    full.Advance(1);
    s.Decode(full);
    EXPECT_EQ(full.markers.size(), 1u);
    EXPECT_EQ(full.used, 1u);
    s.Close();
}

// The callbacks are called directly with the stream as their opaque pointer and without Open, so
// just the position arithmetic over the 100 bytes is tested.
TEST_F(AudioStreams, MemorySeekKeepsTheReadPositionInsideTheImage)
{
    uint8_t image[100] = {};
    VorbisMemoryStream s(image, sizeof image);
    struct Case
    {
        int64_t before, offset;
        // whence follows stdio: 0 from the start, 1 from the current position, 2 from the end. A
        // target outside the image returns -1 yet still moves to the nearer edge: 50 - 60 gives
        // position 0, and 100 + 1 gives 100. An unknown whence leaves the position at 50.
        int whence, result;
        long after;
    } cases[] = {
        {50, 0, 2, 0, 100},  {50, 10, 0, 0, 10},  {50, 10, 1, 0, 60},  {50, -60, 1, -1, 0},
        {50, 1, 2, -1, 100}, {50, -1, 0, -1, 0},  {50, 7, 3, -1, 50},  {0, 100, 0, 0, 100},
    };
    for (const Case& c : cases)
    {
        // Puts the read position at the case's starting point before the seek being tested.
        CompressedAudioStream::MemorySeek(&s, c.before, 0);
        EXPECT_EQ(CompressedAudioStream::MemorySeek(&s, c.offset, c.whence), c.result)
            << c.offset << " whence " << c.whence;
        EXPECT_EQ(CompressedAudioStream::MemoryTell(&s), c.after) << c.offset << " whence " << c.whence;
    }
    CompressedAudioStream::MemorySeek(&s, 90, 0);
    uint8_t out[32];
    // 32 bytes are asked for and 10 remain after position 90. The result counts bytes, not whole
    // items.
    EXPECT_EQ(CompressedAudioStream::MemoryRead(out, 4, 8, &s), 10u) << "bounded by the image";
}

TEST_F(AudioStreams, BadImagesFailWithTheDecodersText)
{
    const std::vector<uint8_t> quad = streamfix::Read("quad.ogg");
    ASSERT_FALSE(quad.empty());
    VorbisMemoryStream q(quad.data(), (uint32_t)quad.size());
    // Four channels are valid Vorbis, so this refusal comes from the stream class and carries its
    // own text instead of one for a decoder code.
    q.Open();
    EXPECT_EQ(q.GetState(), StreamState::Failed);
    EXPECT_EQ(q.GetErrorText(), "Vorbis streams with more than two channels are not supported\n");
    const char junk[] = "not an ogg stream at all, just text";
    VorbisMemoryStream j(junk, sizeof junk);
    j.Open();
    EXPECT_EQ(j.GetState(), StreamState::Failed);
    EXPECT_EQ(j.GetErrorText(), VorbisErrorText(-132));
    VorbisFileStream missing(streamfix::Path("nothing.ogg"));
    missing.Open();
    EXPECT_EQ(missing.GetErrorText(), "Failed to open file stream\n");
    // Returns null instead of a stream in the Failed state, so the reason is found in the log.
    EXPECT_EQ(VorbisMemoryStream::DecodeAll(junk, sizeof junk), nullptr);
    EXPECT_TRUE(Logged("2 Bitstream/page/packet is not Vorbis data.\n"));
    EXPECT_STREQ(VorbisErrorText(-999), "Unknown error code.\n");
}

// The announced length is the image's word: an allocator that cannot give the
// block fails the decode with a message instead of writing past a short one.
TEST_F(AudioStreams, DecodeAllFailsWithAMessageWhenItsBlockCannotBeHad)
{
    // Small requests succeed and those above 4096 bytes are refused, so the failure comes at the
    // large sample block.
    AudioAllocatorHooks refusing{[](size_t n) -> void* { return n > 4096 ? nullptr : calloc(1, n); },
                                 [](size_t, size_t n) -> void* { return calloc(1, n); }, [](void* p) { free(p); }};
    VXAL_SetAllocator(&refusing);
    const std::vector<uint8_t> image = streamfix::Read("mono.ogg");
    EXPECT_EQ(VorbisMemoryStream::DecodeAll(image.data(), (uint32_t)image.size(), "tone"), nullptr);
    // refusing is a local variable, so it must be taken out before the test returns. The check
    // above is an EXPECT, which does not leave the function, so this line is reached even when
    // that check fails.
    VXAL_SetAllocator(nullptr);
    // 50000 mono frames of 2 bytes make the 100000 in the message.
    EXPECT_TRUE(Logged("2 Error: Failed to get 100000 bytes to decompress tone\n")) << g_logged.size();
}

// Pairs of channel count and bytes per sample map to a format number; a pair without one gives -1
// and an error. The sample rate is stored either way.
TEST_F(AudioStreams, StreamBufferFormatsFollowTheTable)
{
    struct Case
    {
        int32_t channels, bytes, format;
    } cases[] = {{1, 1, 0x1100}, {1, 2, 0x1101}, {2, 2, 0x1103}, {2, 4, 0x10011}, {1, 8, 0x10012},
                 {6, 2, 0x120B}, {8, 4, 0x1212}, {4, 8, -1},     {3, 2, -1},      {2, 3, -1}};
    for (const Case& c : cases)
    {
        StreamBuffer b;
        b.SetFormat(22050, c.channels, c.bytes);
        EXPECT_EQ(b.format, c.format) << c.channels << "x" << c.bytes;
        EXPECT_EQ(b.sampleRate, 22050);
    }
    EXPECT_TRUE(Logged("2 Error: Failed to set buffer format\n"));
}

// ---- WAV files ----------------------------------------------------------------

struct Chunk
{
    // Must be exactly four characters, as in "fmt " with its space: Riff writes it without padding
    // or checking.
    std::string id;
    std::vector<uint8_t> body;
};
// Nothing is derived or checked here: byte rate and alignment are passed in, so a test can build a
// header whose fields contradict each other. extra appends filler after the 16 standard bytes.
std::vector<uint8_t> Fmt(uint16_t tag, uint16_t ch, uint32_t rate, uint32_t byteRate, uint16_t align, uint16_t bits,
                         size_t extra = 0)
{
    std::vector<uint8_t> b;
    auto u16 = [&](uint16_t v) { b.push_back((uint8_t)v); b.push_back((uint8_t)(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16((uint16_t)v); u16((uint16_t)(v >> 16)); };
    u16(tag); u16(ch); u32(rate); u32(byteRate); u16(align); u16(bits);
    b.resize(b.size() + extra, 0xEE);
    return b;
}
// Builds a RIFF file from its chunks. A riffSize of -1 means the true size, the whole length minus
// 8; 0 or more is written as given, for headers that state a wrong one.
std::vector<uint8_t> Riff(const std::vector<Chunk>& chunks, const char* riff = "RIFF", const char* wave = "WAVE",
                          int32_t riffSize = -1)
{
    std::vector<uint8_t> out(riff, riff + 4);
    // Reserves the 4 size bytes, which are filled in at the end when the length is known.
    out.resize(8);
    out.insert(out.end(), wave, wave + 4);
    for (const Chunk& c : chunks)
    {
        out.insert(out.end(), c.id.begin(), c.id.end());
        const uint32_t n = (uint32_t)c.body.size();
        for (int i = 0; i < 4; ++i) out.push_back((uint8_t)(n >> (8 * i)));
        out.insert(out.end(), c.body.begin(), c.body.end());
        // Chunks start on even offsets: an odd body gets one zero byte that its own size does not
        // count. The 9-byte LIST chunk below says 9 and takes 10.
        if (n & 1) out.push_back(0);
    }
    const uint32_t size = riffSize >= 0 ? (uint32_t)riffSize : (uint32_t)out.size() - 8;
    memcpy(out.data() + 4, &size, 4);
    return out;
}

// Reads until the stream leaves Open, so the stream must not be looping. The block holds 1000
// whole frames, which keeps a frame from being split.
std::vector<uint8_t> WavData(CompressedAudioStream& s, int frameBytes)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> block(1000 * (size_t)frameBytes);
    while (s.GetState() == StreamState::Open)
    {
        StreamBuffer b(block.data(), block.size(), -1);
        s.Decode(b);
        out.insert(out.end(), block.begin(), block.begin() + (long)b.used);
    }
    return out;
}

TEST_F(AudioStreams, WavFilesPlayTheirDataAndNothingElse)
{
    // Python's own file.
    const std::vector<uint8_t> mono8 = streamfix::Read("mono8.wav");
    WavFileStream py(streamfix::Path("mono8.wav"));
    py.Open();
    ASSERT_EQ(py.GetState(), StreamState::Open) << py.GetErrorText();
    EXPECT_EQ(py.Length(), 3000);
    EXPECT_EQ(py.Info().sampleRate, 22050);
    const std::vector<uint8_t> got = WavData(py, 1);
    // 3000 frames of one byte each are the last 3000 bytes of the file, whatever the header before
    // them looks like.
    EXPECT_EQ(got, std::vector<uint8_t>(mono8.end() - 3000, mono8.end()));
    py.Close();

    std::vector<uint8_t> pcm(4 * 700);
    // A repeating ramp with different neighbouring bytes, so data read from a wrong offset or a
    // chunk header taken for samples does not compare equal.
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = (uint8_t)(i * 7);
    const std::vector<uint8_t> fmt = Fmt(1, 2, 48000, 192000, 4, 16);
    // Each file carries the same 700 stereo frames in a different chunk layout. The 9-byte and
    // 3-byte chunks have odd sizes, so the padding rule is covered too.
    const struct
    {
        const char* what;
        std::vector<uint8_t> file;
    } files[] = {
        {"extra fmt bytes and a chunk after the data",
         Riff({{"fmt ", Fmt(1, 2, 48000, 192000, 4, 16, 6)}, {"data", pcm}, {"LIST", std::vector<uint8_t>(9, 'x')}})},
        {"a chunk before fmt", Riff({{"junk", std::vector<uint8_t>(3, 1)}, {"fmt ", fmt}, {"data", pcm}})},
        {"data before fmt", Riff({{"data", pcm}, {"fmt ", fmt}})},
    };
    for (const auto& f : files)
    {
        streamfix::Write("case.wav", f.file);
        WavFileStream s(streamfix::Path("case.wav"));
        s.Open();
        ASSERT_EQ(s.GetState(), StreamState::Open) << f.what << ": " << s.GetErrorText();
        EXPECT_EQ(s.Length(), 700) << f.what;
        EXPECT_EQ(WavData(s, 4), pcm) << f.what;
        EXPECT_EQ(s.GetState(), StreamState::Finished);
        // Half a frame past 350, for the same reason as At. The seek also reopens the finished
        // stream, and 350 frames of 4 bytes put the rest at byte 1400.
        s.Seek(350.5 / 48000.0);
        EXPECT_EQ(s.Position(), 350);
        EXPECT_EQ(WavData(s, 4), std::vector<uint8_t>(pcm.begin() + 1400, pcm.end())) << f.what;
        // Closed before the next round writes the same file name again.
        s.Close();
    }
}

TEST_F(AudioStreams, WavLoopsRepeatTheirRegionWithMarkers)
{
    std::vector<uint8_t> pcm(2 * 1000);
    // Sample i holds the number i, so a decoded value tells which frame it came from. Copying the
    // first two bytes of a size_t relies on a little-endian host.
    for (size_t i = 0; i < 1000; ++i) memcpy(&pcm[2 * i], &i, 2);
    streamfix::Write("loop.wav", Riff({{"fmt ", Fmt(1, 1, 11025, 22050, 2, 16)}, {"data", pcm}}));
    WavFileStream s(streamfix::Path("loop.wav"));
    s.Open();
    s.SetLoopStart(100.5 / 11025.0);
    s.SetLoopEnd(700.5 / 11025.0);
    s.SetLooping(true);
    const Decoded d = Pull(s, 2000, 1);
    ASSERT_GE(d.samples.size(), 2000u);
    for (size_t i = 0; i < 2000; ++i)
    {
        // 700 frames play first, then frames 100 to 699 repeat: output frame 1299 is 699 and frame
        // 1300 is 100 again. Jumps fall at 700, 1300 and 1900 within the 2000 checked.
        const int64_t expected = i < 700 ? (int64_t)i : 100 + (int64_t)(i - 700) % 600;
        ASSERT_EQ(d.samples[i], expected) << i;
        ASSERT_EQ(d.positions[i], expected) << i;
    }
    s.Close();
}

TEST_F(AudioStreams, RefusedWavHeadersGiveTheirText)
{
    const std::vector<uint8_t> pcm(64, 0);
    // Each header breaks one rule and keeps its other fields consistent, so the text can come from
    // that rule alone. For stereo 16-bit at 44100 Hz the right byte rate is 176400 and the right
    // alignment 4.
    const struct
    {
        std::vector<uint8_t> file;
        const char* text;
    } cases[] = {
        {std::vector<uint8_t>{'R', 'I', 'F', 'F', 0, 0}, "Failed to read RIFF header\n"},
        {Riff({}, "RIFX"), "File is not of RIFF format\n"},
        {Riff({}, "RIFF", "WAVE", 2), "RIFF chunk size is invalid\n"},
        {Riff({}, "RIFF", "AVI "), "File is not of WAV format\n"},
        {Riff({{"fmt ", Fmt(3, 1, 44100, 176400, 4, 32)}, {"data", pcm}}),
         "Invalid 'fmt' subchunk: Format is not uncompressed PCM\n"},
        {Riff({{"fmt ", Fmt(1, 3, 44100, 264600, 6, 16)}, {"data", pcm}}),
         "Invalid 'fmt' subchunk: Number of channels is not supported\n"},
        {Riff({{"fmt ", Fmt(1, 1, 96000, 192000, 2, 16)}, {"data", pcm}}),
         "Invalid 'fmt' subchunk: Sample rate is not supported\n"},
        {Riff({{"fmt ", Fmt(1, 1, 44100, 132300, 3, 24)}, {"data", pcm}}),
         "Invalid 'fmt' subchunk: Bit depth is not supported\n"},
        {Riff({{"fmt ", Fmt(1, 2, 44100, 176000, 4, 16)}, {"data", pcm}}),
         "Invalid 'fmt' subchunk: Byte rate is invalid\n"},
        {Riff({{"fmt ", Fmt(1, 2, 44100, 176400, 2, 16)}, {"data", pcm}}),
         "Invalid 'fmt' subchunk: Block align is invalid\n"},
        {Riff({{"data", pcm}}), "Failed to find 'fmt' subchunk\n"},
        {Riff({{"fmt ", Fmt(1, 1, 44100, 88200, 2, 16)}}), "Failed to find 'data' subchunk\n"},
        {Riff({{"fmt ", std::vector<uint8_t>(10, 1)}}), "Failed to read 'fmt' subchunk\n"},
    };
    for (const auto& c : cases)
    {
        streamfix::Write("bad.wav", c.file);
        WavFileStream s(streamfix::Path("bad.wav"));
        s.Open();
        EXPECT_EQ(s.GetState(), StreamState::Failed) << c.text;
        EXPECT_EQ(s.GetErrorText(), c.text);
        // Emptied so that the line looked for comes from GetInfo and not from the Open above.
        g_logged.clear();
        StreamInfo info;
        WavFileStream::GetInfo(streamfix::Path("bad.wav").c_str(), &info);
        // The stream's text already ends in a newline and the logged message adds another, so the
        // expected line has two.
        EXPECT_TRUE(Logged(std::string("2 Error: Failed to open file stream: ") + c.text + "\n")) << c.text;
        // A failed query leaves the rate at 0, which callers can test for.
        EXPECT_EQ(info.sampleRate, 0);
    }
    WavFileStream missing(streamfix::Path("none.wav"));
    missing.Open();
    EXPECT_EQ(missing.GetErrorText(), "Failed to open file stream\n");
}

TEST_F(AudioStreams, AFileIsProbedByItsSignature)
{
    bool ogg = false;
    StreamInfo info;
    std::string error;
    ASSERT_TRUE(Stream_ProbeFile(streamfix::Path("stereo.ogg").c_str(), &ogg, &info, &error)) << error;
    EXPECT_TRUE(ogg);
    EXPECT_EQ(info.channels, 2);
    // The stereo fixture has 40000 frames, and the duration counts frames, not samples.
    EXPECT_NEAR(info.duration, 40000 / kRate, 1e-9);
    ASSERT_TRUE(Stream_ProbeFile(streamfix::Path("mono8.wav").c_str(), &ogg, &info, &error)) << error;
    EXPECT_FALSE(ogg);
    EXPECT_EQ(info.sampleRate, 22050);
    // Starts like any Ogg file but has four channels: a known signature is not enough, the stream
    // must also open.
    EXPECT_FALSE(Stream_ProbeFile(streamfix::Path("quad.ogg").c_str(), &ogg, &info, &error));
    EXPECT_FALSE(Stream_ProbeFile(streamfix::Path("none.ogg").c_str(), &ogg, &info, &error));
    // The text belongs to the most recent call, the missing file, and has replaced that of the
    // four-channel one.
    EXPECT_EQ(error, "Failed to open file stream\n");
}
} // namespace
