// The video builtins: video_open .. video_get_volume over the one video player
// (Files/IO/IO_Video). video_draw copies the newest frame into a buffer and from
// there into a surface the game draws like any other; it returns the array
// [draw status, frame surface, -1] (-1 for no surface).
//
// The frame state: surface and buffer ids (-1 none) and their size (-1 unknown).
// A frame is written only into a buffer of the video's own size, so a size change
// between two draws remakes both before anything is written.
#pragma once
#include <cstdint>

struct VideoFrameState
{
    int32_t surface = -1;
    int32_t buffer = -1;
    int32_t width = -1, height = -1;
};
extern VideoFrameState g_VideoFrame;

void InitVideoFunctions();
// The player and the frame's surface and buffer freed, without events (shutdown).
void Video_FreeAll();
