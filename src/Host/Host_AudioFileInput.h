// A capture device fed from a WAVE file (16-bit PCM, mono or stereo: the left
// channel is taken), paced by the host clock: each frame delivers what the
// clock says was "recorded" since the input started, the file looping. For
// headless runs and tests, where no microphone exists; it takes the place of
// the backend's capture devices under the single name "file".
#pragma once
#include <string>

// False with the reason when the file is no such WAVE image.
bool HostAudioFileInput_Install(const char* path, std::string* error);
// Once per frame, before the game's frame.
void HostAudioFileInput_Pump();
void HostAudioFileInput_Reset();
