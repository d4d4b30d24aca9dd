// The audio builtins: playback, voices and sounds, emitters, listeners, audio
// groups, the engine, the deprecated music builtins, buses and effects, sync
// groups, play queues, buffer sounds, recording, streams and the decibel
// conversions, registered in their fixed order under "Sound..".
#pragma once

void InitSoundFunctions();
