// The file capture source (see the header).
#include "Host/Host_AudioFileInput.h"

#include "Platform/Support_Various.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

namespace
{
// Reads a WAVE file into memory and plays it back as a microphone. Install walks the chunks, keeps
// one channel in s_in and registers the kFile table. Open then stores the deliver callback, Start
// notes the time, and each Pump passes on the frames that have fallen due since. All of them share
// the single s_in, so there is one stream, and Pump does nothing until both Open and Start have
// run.
struct FileInput
{
    std::vector<int16_t> samples;
    uint32_t rate = 0;
    void (*deliver)(void*, const int16_t*, uint32_t) = nullptr;
    void* user = nullptr;
    bool started = false;
    int64_t startedAt = 0;
    uint64_t delivered = 0; // frames since the start
    // Start leaves this alone, so an input that is stopped and started again goes on from where
    // the file had got to.
    size_t cursor = 0;
    std::vector<int16_t> block;
};
FileInput s_in;

uint32_t U32(const uint8_t* p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
uint16_t U16(const uint8_t* p)
{
    return (uint16_t)(p[0] | p[1] << 8);
}

const char* Devices()
{
    // The written NUL and the literal's own one end the list with an empty name, the same form
    // CaptureDevices builds.
    return "file\0";
}
void* Open(const char*, uint32_t* rate, void (*deliver)(void*, const int16_t*, uint32_t), void* user)
{
    if (s_in.samples.empty()) return nullptr;
    s_in.deliver = deliver;
    s_in.user = user;
    *rate = s_in.rate;
    return &s_in;
}
bool Start(void*)
{
    s_in.started = true;
    s_in.startedAt = Timing_Time();
    s_in.delivered = 0;
    return true;
}
void Stop(void*)
{
    s_in.started = false;
}
void Close(void*)
{
    s_in.deliver = nullptr;
    s_in.started = false;
}
const VXALHostCapture kFile = {"file", Devices, Open, Start, Stop, Close};
} // namespace

bool HostAudioFileInput_Install(const char* path, std::string* error)
{
    // A null or unreadable path gives an empty image, which the size check below rejects.
    std::ifstream in(path ? path : "", std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (image.size() < 12 || memcmp(image.data(), "RIFF", 4) != 0 || memcmp(image.data() + 8, "WAVE", 4) != 0)
    {
        if (error) *error = "not a RIFF/WAVE image";
        return false;
    }
    uint16_t channels = 0, bits = 0;
    uint32_t rate = 0;
    const uint8_t* data = nullptr;
    uint32_t dataSize = 0;
    for (size_t at = 12; at + 8 <= image.size();)
    {
        const uint32_t size = U32(&image[at + 4]);
        const size_t body = at + 8;
        // A chunk that claims more bytes than are left ends the walk. The loop condition keeps
        // body within the image, so the subtraction cannot wrap.
        if (size > image.size() - body) break;
        if (!memcmp(&image[at], "fmt ", 4) && size >= 16)
        {
            channels = U16(&image[body + 2]);
            rate = U32(&image[body + 4]);
            bits = U16(&image[body + 14]);
        }
        else if (!memcmp(&image[at], "data", 4))
        {
            data = &image[body];
            dataSize = size;
        }
        // Chunks are padded to an even length: a 5-byte chunk at 12 has its body at 20 and the
        // next header at 26.
        at = body + size + (size & 1);
    }
    // At least one whole frame is required, so samples is not empty after an install and Pump's
    // modulo has a divisor.
    if (bits != 16 || (channels != 1 && channels != 2) || rate == 0 || !data || dataSize < 2u * channels)
    {
        if (error) *error = "not 16-bit mono or stereo PCM with data";
        return false;
    }
    // Reached only after every check, so a rejected file leaves the earlier input in place.
    HostAudioFileInput_Reset();
    const size_t frames = dataSize / (2u * channels);
    s_in.samples.resize(frames);
    for (size_t f = 0; f < frames; ++f)
        s_in.samples[f] = (int16_t)U16(data + f * 2u * channels);
    s_in.rate = rate;
    vxalcSetHostCapture(&kFile);
    return true;
}

void HostAudioFileInput_Pump()
{
    if (!s_in.started || !s_in.deliver || s_in.samples.empty()) return;
    const int64_t elapsed = Timing_Time() - s_in.startedAt;
    if (elapsed <= 0) return;
    // Counted from the start and not from the last call, so rounding does not add up. At 44100 Hz,
    // 16000 us gives 705 frames and 32000 us gives 1411, so the second call delivers 706.
    const uint64_t due = (uint64_t)elapsed * s_in.rate / 1000000u;
    if (due <= s_in.delivered) return;
    const uint64_t n = due - s_in.delivered;
    s_in.block.resize((size_t)n);
    for (uint64_t i = 0; i < n; ++i)
    {
        s_in.block[(size_t)i] = s_in.samples[s_in.cursor];
        s_in.cursor = (s_in.cursor + 1) % s_in.samples.size();
    }
    s_in.delivered = due;
    s_in.deliver(s_in.user, s_in.block.data(), (uint32_t)n);
}

void HostAudioFileInput_Reset()
{
    s_in = FileInput{};
}
