// The host's SDL2 audio: the output device (32-bit float at the hardware's
// rate and channel count, the library's render running in SDL's callback) and
// the capture devices (s16 mono at the hardware rate), plus the audio session
// helpers the capture path asks.
#pragma once
#include <cstdint>

struct VXALHostOutput;
struct VXALHostCapture;
const VXALHostOutput* HostAudioSdl_Output();
const VXALHostCapture* HostAudioSdl_Capture();

// The hardware input rate (48000 when SDL reports none); switching the session
// to allow and disallow input (0: done).
double iOS_AudioSessionSampleRate();
int32_t iOS_AudioSessionAllowInput();
int32_t iOS_AudioSessionDisallowInput();
