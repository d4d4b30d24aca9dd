// The video decoder behind the video builtins (Files/IO/IO_Video's
// VideoDecoderOps): FFmpeg (loaded at the first open, Host_FFmpeg.h) reads the
// first video stream with libavformat and libavcodec, and libswscale turns its
// frames into RGBA at the video's size: frames of another size within the stream
// are scaled to it, with a scaler kept for each frame size met.
//
// Frames are decoded on demand: frameAt reads packets until the frame shown at
// the asked time is in hand (the last one whose time is not after it) and keeps the
// one after. A stream whose size is not 1..8192 a side is refused before any
// buffer is made; a read or decode error ends the stream with a log line.
//
// The sound is read apart from the picture, by a reader of its own on the file
// (g_VideoSoundReader, what the audio library's decoders call on their threads):
// the first audio stream as 16-bit stereo at its own rate (a mono sound in both
// channels at its full level, more channels mixed down), sample k at k / rate
// seconds of the file's timeline (silence before the sound's first packet). Where
// a read starts inside the sound (a seek) its first 5 ms fade in.
#pragma once
#include "Files/IO/IO_Video.h"

struct AudioStreamReader;
extern const AudioStreamReader g_VideoSoundReader;

// FFmpeg loaded ahead on a thread of its own, for a game whose code can open a
// video (it reaches video_open): its first video does not stall a frame for the
// load (tens of milliseconds). The run joins the thread before it ends.
void HostVideoDecoder_LoadAhead();
void HostVideoDecoder_JoinLoadAhead();
