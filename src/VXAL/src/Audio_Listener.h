// The listener's life inside the library: made by VXAL_Init, gone with
// VXAL_Quit, handed to the device by every tick.
#pragma once

void AudioListener_Reset(bool exists);
void AudioListener_Update();
