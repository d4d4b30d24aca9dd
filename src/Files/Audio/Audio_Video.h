// The sound of the video player (Files/IO/IO_Video's VideoSoundOps): a stream of
// the audio library whose samples the host decoder's reader hands over, played
// on the library's own decoders whether or not the game draws the picture, on
// the main bus at the video's volume (0 to 1) as its gain, at its own level (a stereo
// stream: a mono sound in both channels at full level).
//
// Its voices stand apart from the game's sounds: a priority no game sound
// reaches, so none steals them, no "audio playback ended" event when they end,
// and one paused by the game's pause of every sound plays on at the player's next
// look (the player starts one that was stopped again). A stop fades the voice out over the library's fade; a closed sound's
// stream goes once its voices have faded (checked every tick). Nothing plays
// without the audio library (-noaudio, or before it starts).
#pragma once
#include <cstdint>

// Once a tick: the closed sounds whose voices have gone are freed.
void AudioVideo_Tick();
// The library went down (quit): every record goes with it.
void AudioVideo_Reset();
// Whether the asset is a video's sound (its ends are no game's events).
bool AudioVideo_IsVideoSound(int32_t assetIndex);

// The launch's splash video plays before the runner starts the library: it
// brings the library up for itself (unless noAudio, or it is up already), ticks
// it once a redraw and takes it down again before the runner starts, so the
// runner's start finds it as it would without a video.
void AudioVideo_LaunchStart(bool noAudio);
void AudioVideo_LaunchTick();
// Whether a sound of the launch is still heard or fading (its stream not freed).
bool AudioVideo_LaunchSounding();
void AudioVideo_LaunchEnd();
