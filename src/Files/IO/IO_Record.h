// Input recording and playback driven by scripts: debug_input_record (flags)
// starts recording into a grow buffer, debug_input_save (name) compresses it into
// the save area, debug_input_playback (name) loads one (bundle first, then the
// save area) and replays it frame by frame. The per-frame step (InputRecord_Step)
// is the last step of the live input update, so replayed values override the live
// ones of the frame.
//
// The stream (little-endian): version 20833, the random generator's seed, index
// and 16 state words, a reserved word, the frame count, the flags (bit 0 device
// 0, bit 1 all ten devices, bit 2 the keyboard), the recorder's text (zero-
// terminated); then per frame the device part (21 int32 per device) and the
// keyboard part (last key, key, last character, the change n of the text length,
// the n newest characters when n > 0, held/released/pressed of 256 keys, the three
// no-code flags). The file is the stream compressed.
//
// A playback is refused, with a console line and nothing replaced, when the file
// does not decompress, its header is cut short, its version is not 20833 or its
// random index is not below 16. A frame that would read past the data ends the
// playback as its end does; a recorded text change never moves the typed text
// outside 0..1024 characters, and shows in keyboard_string in the frame it is
// replayed, as it did in the frame it was recorded.
#pragma once
#include <cstdint>

inline constexpr int32_t INPUT_RECORD_VERSION = 20833;

struct InputRecorder
{
    char* text = nullptr; // owned (MemoryManager)
    int32_t reserved = 0;
    int32_t recordBuffer = -1;
    int32_t playBuffer = -1;
    int32_t frameCount = 0;
    int32_t frameCountPosition = 0;
    int32_t playDataSize = 0;
    int32_t flags = 0;
    int32_t framesDone = 0;
    int32_t lastTextLength = 0;
    uint32_t playPosition = 0;
    bool playing = false;
    bool recording = false;
};
extern InputRecorder g_InputRecorder;

// A new start: the buffers of the last one went with its buffer table (the text stays).
void InputRecord_Reset();
void InputRecord_Start(int32_t flags);
void InputRecord_Save(const char* name);
void InputRecord_Playback(const char* name);
// Records or replays this frame.
void InputRecord_Step();
void InitInputRecordFunctions();
