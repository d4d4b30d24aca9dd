// The video decoder behind the video builtins (Files/IO/IO_Video's
// VideoDecoderOps): FFmpeg's libavformat and libavcodec read the first video
// stream, libswscale turns its frames into RGBA at their own size, and
// libswresample turns the first audio stream (only when the player takes sound)
// into interleaved float samples at the stream's rate and channel count.
//
// Frames are decoded on demand: frameAt reads packets until the frame shown at
// the asked time is in hand (the last one whose time is not after it) and keeps the
// one after. A stream whose size is not 1..8192 a side is refused before any
// buffer is made; a read or decode error ends the stream with a log line.
#pragma once
#include "Files/IO/IO_Video.h"
