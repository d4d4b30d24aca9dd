// A capturing host output for audio game tests: the device opens on it, and the
// builtin test_audio_pull(frames) has the mixer render that many frames at once,
// on the game's own thread, into g_capture.samples (interleaved, scaled to
// -1..1). A test installs kCaptureOutput with vxalcSetHostOutput and resets
// g_capture in its set-up.
#pragma once
#include "Files/Code/Code_Function.h"
#include "VXAL/src/VXOpenAL/VXOpenAL.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace audiocapture
{
struct Capture
{
    void (*render)(void*, void*, uint32_t) = nullptr;
    void* user = nullptr;
    uint32_t frequency = 0;
    int32_t channels = 0, bytes = 0;
    std::vector<float> samples;
};
inline Capture g_capture;

inline bool CaptureOpen(uint32_t frequency, int32_t channels, int32_t bytes, void (*render)(void*, void*, uint32_t),
                        void* user)
{
    g_capture.render = render;
    g_capture.user = user;
    g_capture.frequency = frequency;
    g_capture.channels = channels;
    g_capture.bytes = bytes;
    return true;
}
inline void CaptureClose()
{
    g_capture.render = nullptr;
}
inline const VXALHostOutput kCaptureOutput = {"capture", CaptureOpen, CaptureClose, nullptr, nullptr, nullptr};

inline void F_TestAudioPull(RValue&, CScriptObject*, CScriptObject*, int32_t argc, RValue* args)
{
    if (!g_capture.render || argc < 1) return;
    const uint32_t frames = (uint32_t)VXGI32(args, 0);
    std::vector<uint8_t> block((size_t)frames * (size_t)g_capture.channels * (size_t)g_capture.bytes);
    g_capture.render(g_capture.user, block.data(), frames);
    for (size_t i = 0; i < (size_t)frames * (size_t)g_capture.channels; ++i)
    {
        if (g_capture.bytes == 2)
        {
            int16_t s;
            memcpy(&s, &block[i * 2], 2);
            g_capture.samples.push_back((float)s / 32768.0f);
        }
        else
        {
            float f;
            memcpy(&f, &block[i * 4], 4);
            g_capture.samples.push_back(f);
        }
    }
}
} // namespace audiocapture
