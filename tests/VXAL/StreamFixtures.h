// Sound files for the streaming tests, made once per process in a temporary
// folder: WAV files written by Python's wave module, Ogg Vorbis files encoded
// from them by oggenc, and oggdec's raw 16-bit decode of each (the reference a
// decoder is compared with).
//
//   mono.wav/.ogg/.raw     44100 Hz, 1 channel, 50000 frames (a gliding tone)
//   stereo.wav/.ogg/.raw   44100 Hz, 2 channels, 40000 frames
//   quad.ogg               4 channels (refused by the decoder streams)
//   mono8.wav              22050 Hz, 8-bit, 3000 frames
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace streamfix
{
inline const std::string& Dir()
{
    static const std::string dir = []
    {
        const std::filesystem::path d =
            std::filesystem::temp_directory_path() / ("streamfix-" + std::to_string(getpid()));
        std::filesystem::create_directories(d);
        std::ofstream(d / "make.py") << R"PY(
import math, struct, sys, wave
d = sys.argv[1]
def write(name, ch, rate, bits, frames, fn):
    f = wave.open(d + '/' + name, 'wb')
    f.setnchannels(ch); f.setsampwidth(bits // 8); f.setframerate(rate)
    out = bytearray()
    for i in range(frames):
        for c in range(ch):
            v = fn(i, c)
            out += struct.pack('<h', int(v * 20000)) if bits == 16 else struct.pack('<B', int(128 + v * 100))
    f.writeframes(bytes(out)); f.close()
glide = lambda i, c: math.sin(2 * math.pi * (220 + 110 * c) * i / 44100 + 0.00002 * i * i / 44100)
write('mono.wav', 1, 44100, 16, 50000, glide)
write('stereo.wav', 2, 44100, 16, 40000, glide)
write('quad.wav', 4, 44100, 16, 4410, glide)
write('mono8.wav', 1, 22050, 8, 3000, lambda i, c: math.sin(i / 7.0))
)PY";
        const std::string q = "'" + d.string() + "'";
        std::string cmd = "python3 " + q + "/make.py " + q;
        for (const char* n : {"mono", "stereo", "quad"})
            cmd += std::string(" && oggenc -Q -o ") + q + "/" + n + ".ogg " + q + "/" + n + ".wav";
        for (const char* n : {"mono", "stereo"})
            cmd += std::string(" && oggdec -Q -R -b 16 -o ") + q + "/" + n + ".raw " + q + "/" + n + ".ogg";
        static std::string made;
        made = d.string();
        std::atexit([] { std::error_code ec; std::filesystem::remove_all(made, ec); });
        if (std::system(cmd.c_str()) != 0) return std::string();
        return made;
    }();
    return dir;
}

inline std::string Path(const std::string& name)
{
    return Dir() + "/" + name;
}

inline std::vector<uint8_t> Read(const std::string& name)
{
    std::ifstream f(Path(name), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// oggdec's samples of name.ogg.
inline std::vector<int16_t> Reference(const std::string& name)
{
    const std::vector<uint8_t> raw = Read(name + ".raw");
    std::vector<int16_t> out(raw.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = (int16_t)(raw[2 * i] | raw[2 * i + 1] << 8);
    return out;
}

inline void Write(const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::ofstream(Path(name), std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
}
} // namespace streamfix
