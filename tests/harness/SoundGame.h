// Audio games run through the whole start-up (HostGame) on a capturing host
// output (AudioCapture.h): each step of the game's one instance pulls a block
// (test_audio_pull), so the samples of g_capture are exactly what the mixer
// rendered for what the game played, frame by frame. Sounds are 16-bit WAVE
// images the test writes; an impulse of 0.5 at frame 0 is always sound 0.
#pragma once
#include "Files/Code/Code_Function.h"
#include "Files/Runner/Runner_Main.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"
#include "harness/AudioCapture.h"
#include "harness/GameSource.h"
#include "harness/HostGame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace soundgame
{
using namespace gamesrc;

// A 16-bit WAVE image of interleaved samples.
inline void WriteWave(const std::string& path, const std::vector<int16_t>& samples, uint32_t rate = 48000,
                      uint16_t channels = 1)
{
    std::ofstream out(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { out.write((const char*)&v, 4); };
    auto u16 = [&](uint16_t v) { out.write((const char*)&v, 2); };
    const uint32_t bytes = (uint32_t)samples.size() * 2;
    out.write("RIFF", 4), u32(36 + bytes), out.write("WAVE", 4);
    out.write("fmt ", 4), u32(16), u16(1), u16(channels), u32(rate), u32(rate * 2u * channels),
        u16((uint16_t)(2 * channels)), u16(16);
    out.write("data", 4), u32(bytes);
    out.write((const char*)samples.data(), bytes);
}

// frames of a sine of amplitude a (of full scale) at hz, mono.
inline std::vector<int16_t> Sine(size_t frames, double hz, double a, uint32_t rate = 48000)
{
    std::vector<int16_t> s(frames);
    for (size_t i = 0; i < frames; ++i)
        s[i] = (int16_t)std::lround(a * 32767.0 * std::sin(2.0 * M_PI * hz * (double)i / (double)rate));
    return s;
}

inline std::string Show(const std::string& format, const std::vector<std::string>& values)
{
    std::vector<std::string> args = {Str(format)};
    args.insert(args.end(), values.begin(), values.end());
    return Do(Call("show_debug_message", args));
}
inline std::string Async(const std::string& key)
{
    return Call("ds_map_find_value", {"    pushbuiltin.v async_load\n", Str(key)});
}
inline std::string Code(const std::string& name, const std::string& body)
{
    return ".code " + name + "\n" + body + "    exit.i\n.end\n";
}
inline std::string Alarm(int index, int steps)
{
    return Num(steps) + "    push.i " + std::to_string(index) + "\n    pop.v.v self.alarm!immtarget\n";
}
const std::string kUndefined = "    pushbuiltin.v undefined\n";

class SoundGame : public testgame::HostGame
{
  protected:
    void SetUp() override
    {
        HostGame::SetUp();
        audiocapture::g_capture = audiocapture::Capture{};
        m_saved = g_RunnerEmbedderBuiltins;
        // The builtins are registered while the archive's header is read, before
        // the audio start-up opens its device.
        g_RunnerEmbedderBuiltins = []
        {
            vxalcSetHostOutput(&audiocapture::kCaptureOutput);
            Function_Add("test_audio_pull", audiocapture::F_TestAudioPull, 1, false);
        };
        m_impulse = (dir / "impulse.wav").string();
        std::vector<int16_t> impulse(64, 0);
        impulse[0] = 16384; // 0.5
        WriteWave(m_impulse, impulse);
    }
    void TearDown() override
    {
        g_RunnerEmbedderBuiltins = m_saved;
        vxalcSetHostOutput(nullptr);
        HostGame::TearDown();
    }
    // A sound after the impulse (its index is the order of the calls, from 1),
    // written as a WAVE image of samples.
    int AddSound(const std::string& name, const std::vector<int16_t>& samples, uint32_t rate = 48000,
                 uint16_t channels = 1, const std::string& options = "")
    {
        const std::string path = (dir / (name + ".wav")).string();
        WriteWave(path, samples, rate, channels);
        m_sounds += ".sound \"" + name + "\" \"" + path + "\"" + (options.empty() ? "" : " " + options) + "\n";
        return ++m_soundCount;
    }
    // A sound of kind 100: a file of the bundle (beside the archive), streamed by
    // the voices that play it.
    int AddStreamedSound(const std::string& name, const std::vector<int16_t>& samples, uint32_t rate = 48000)
    {
        WriteWave((dir / "games" / (name + ".wav")).string(), samples, rate);
        m_sounds += ".sound \"" + name + "\" \"" + name + ".wav\" kind=100 duration=" +
                    std::to_string((double)samples.size() / rate) + "\n";
        return ++m_soundCount;
    }
    // A game of one instance: its create, step (which pulls one block of pull
    // frames) and other events, with the sounds added so far.
    std::string Game(const std::string& create, const std::vector<std::pair<std::string, std::string>>& events,
                     int pull = 800)
    {
        std::string source = ".sound \"impulse\" \"" + m_impulse + "\"\n" + m_sounds + Code("create", create) +
                             Code("step", Do(Call("test_audio_pull", {Num(pull)})));
        std::string object = ".object Player\n    .event create 0 create\n    .event step normal step\n";
        for (size_t i = 0; i < events.size(); ++i)
        {
            source += Code("ev" + std::to_string(i), events[i].second);
            object += "    .event " + events[i].first + " ev" + std::to_string(i) + "\n";
        }
        return Write(source + object + ".endobject\n.rooms 0\n.window 32 32\n.room Only\n    .instance Player 0 0 "
                                       "100001\n.endroom\n");
    }
    int RunGame(const std::string& path, long long frames, const std::string& switches = "")
    {
        return Run("-game \"" + path + "\"" + (switches.empty() ? "" : " " + switches), frames);
    }
    bool Has(const std::string& line) const
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::string Lines() const
    {
        std::string all;
        for (const std::string& l : lines)
            all += l + "\n";
        return all;
    }
    // Channel c of the captured frames.
    std::vector<float> Channel(int c = 0) const
    {
        const size_t ch = (size_t)std::max(audiocapture::g_capture.channels, 1);
        std::vector<float> out;
        for (size_t f = 0; (f + 1) * ch <= audiocapture::g_capture.samples.size(); ++f)
            out.push_back(audiocapture::g_capture.samples[f * ch + (size_t)c]);
        return out;
    }
    // The frames (left channel) whose magnitude passes the threshold.
    std::vector<std::pair<size_t, float>> Peaks(float threshold = 0.001f) const
    {
        std::vector<std::pair<size_t, float>> out;
        const std::vector<float> left = Channel(0);
        for (size_t f = 0; f < left.size(); ++f)
            if (std::fabs(left[f]) > threshold) out.push_back({f, left[f]});
        return out;
    }
    void (*m_saved)() = nullptr;
    std::string m_impulse;
    std::string m_sounds;
    int m_soundCount = 0;
};
} // namespace soundgame
