// The video builtins (see the header).
#include "Files/Function/Function_Video.h"

#include "Files/Buffer/Buffer_Manager.h"
#include "Files/Buffer/IBuffer.h"
#include "Files/Code/Code_Function.h"
#include "Files/Function/Function_3D.h"
#include "Files/Graphics/GR_Surface.h"
#include "Files/IO/IO_Video.h"
#include "Files/IO/LoadSave.h"
#include "Platform/Console.h"

// Script builtins for a single video player, most of them one forwarding call, plus the path that
// turns a decoded frame into a surface. video_draw asks the player for its status, brings the
// surface and buffer to the video's size, has the player write into the buffer and then copies the
// buffer to the surface. g_VideoFrame keeps the ids and size of that pair between draws, and
// MakeFrame and FreeFrame are what change it here. InitVideoFunctions makes the builtins known to
// scripts, and Video_FreeAll resets the player before it frees the pair.
VideoFrameState g_VideoFrame;

namespace
{
using Args = RValue*;

void FreeFrame()
{
    VideoFrameState& f = g_VideoFrame;
    // Scripts receive this surface id and may have freed the surface themselves, so its existence
    // is tested first. Resetting the struct afterwards puts the ids back to -1, which makes a
    // second call do nothing.
    if (f.surface >= 0 && GR_Surface_Exists(f.surface)) GR_Surface_Free(f.surface, false);
    if (f.buffer >= 0) Buffer_Free(f.buffer);
    f = VideoFrameState{};
}

// A new surface and buffer of the size; false (nothing kept) when either fails.
bool MakeFrame(int32_t width, int32_t height)
{
    // The old pair goes even when the new size is then refused, so after a failure the ids are -1
    // and the next draw starts from scratch.
    FreeFrame();
    // Widened to 64 bits before multiplying, so the limit test below sees the true size and the
    // later cast to int32_t loses nothing. A 1920 x 1080 frame takes 8294400 bytes.
    const int64_t bytes = (int64_t)width * height * 4;
    if (width < 1 || height < 1 || width > VIDEO_MAX_SIDE || height > VIDEO_MAX_SIDE || bytes > INT32_MAX)
        return false;
    const bool depth = GR_Surface_GetDepthEnabled();
    // The depth switch is shared with all other surface creation: it is off for this one call and
    // put back before any failure is handled.
    GR_Surface_SetDepthEnabled(false);
    const int32_t surface = GR_Surface_Create(width, height, -1, 6);
    GR_Surface_SetDepthEnabled(depth);
    // No buffer is tried without a surface, so a surface is the one thing that can be left over on
    // failure.
    const int32_t buffer = surface >= 0 ? Buffer_Create((int32_t)bytes, eBuffer_Fixed, 1) : -1;
    if (surface < 0 || buffer < 0)
    {
        if (surface >= 0) GR_Surface_Free(surface, false);
        return false;
    }
    g_VideoFrame = VideoFrameState{surface, buffer, width, height};
    return true;
}

void Result(RValue& result, double status, double surface)
{
    const double values[3] = {status, surface, -1};
    Function_SetRealArray(result, values, 3);
}

void F_VideoDraw(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    VideoFrameState& f = g_VideoFrame;
    const double status = Video_GetStatus();
    // In state 3 no new frame is requested. The surface of the last draw is returned again, or -1
    // if there is none. This test comes before the status test, so the frame is kept here even
    // when the status is not 0.
    if (Video_GetState() == 3)
    {
        Result(result, status, f.surface >= 0 && GR_Surface_Exists(f.surface) ? f.surface : -1);
        return;
    }
    if (status != 0)
    {
        FreeFrame();
        Result(result, status, -1);
        return;
    }
    // A 1 x 1 pair stands in until the video reports a size, so the player has a buffer to be
    // called with. It also replaces a surface that the game freed.
    if (f.surface < 0 || !GR_Surface_Exists(f.surface))
        if (!MakeFrame(1, 1))
        {
            Result(result, -1, -1);
            return;
        }
    const int32_t w = (int32_t)Video_GetWidth(), h = (int32_t)Video_GetHeight();
    // MakeFrame runs only for a known size that differs from the current one. Since f refers to
    // g_VideoFrame, its ids and size are already the new ones in the lines below.
    if (w > 0 && h > 0 && (w != f.width || h != f.height) && !MakeFrame(w, h))
    {
        Result(result, -1, -1);
        return;
    }
    IBuffer* buffer = Buffer_Get(f.buffer);
    // A missing buffer counts as 0 written and returns below, so buffer is not null where its
    // surface copy is made.
    const int32_t written = buffer ? Video_DrawToBuffer(buffer->Data(), f.width, f.height) : 0;
    if (written == 0)
    {
        Result(result, -1, -1);
        return;
    }
    // Only a result of 1 copies the buffer. Any other nonzero result returns the surface with the
    // picture it already had.
    if (written == 1) buffer->SetSurface(f.surface, 0);
    Result(result, status, f.surface);
}

void F_VideoOpen(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    const char* name = VXGS(args, 0);
    if (!name) name = "";
    // A name found in neither place is only logged. The player still gets it unchanged and decides
    // what to do with it.
    if (!LoadSave_BundleFileExists(name) && !LoadSave_SaveFileExists(name))
        g_ConsoleOutput.Output(
            "Unable to find file in bundle or save area, passing to video open as-is (%s)\n", name);
    Video_Open(name);
    RValue_SetReal(result, 0);
}

void F_VideoClose(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    Video_Close();
    RValue_SetReal(result, 0);
}
void F_VideoSetVolume(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    Video_SetVolume(VXGR(args, 0));
    RValue_SetReal(result, 0);
}
void F_VideoPause(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    Video_Pause();
    RValue_SetReal(result, 0);
}
void F_VideoResume(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    Video_Resume();
    RValue_SetReal(result, 0);
}
void F_VideoEnableLoop(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    Video_SetLoop(VXGR(args, 0));
    RValue_SetReal(result, 0);
}
void F_VideoSeekTo(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args args)
{
    Video_SeekTo(VXGR(args, 0));
    RValue_SetReal(result, 0);
}
void F_VideoGetDuration(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(result, Video_GetDuration());
}
void F_VideoGetPosition(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(result, Video_GetPosition());
}
void F_VideoGetStatus(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    // This is the player's state, the value video_draw compares with 3, and not the
    // Video_GetStatus value that video_draw returns first in its array.
    RValue_SetReal(result, Video_GetState());
}
void F_VideoGetFormat(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(result, Video_GetFormat());
}
void F_VideoIsLooping(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(result, Video_IsLooping());
}
void F_VideoGetVolume(RValue& result, CScriptObject*, CScriptObject*, int32_t, Args)
{
    RValue_SetReal(result, Video_GetVolume());
}
} // namespace

void InitVideoFunctions()
{
    // The number after each handler is its argument count. The handlers added with 1 read args[0]
    // without looking at the count they are passed, so the two must agree.
    Function_Add("video_open", F_VideoOpen, 1, false);
    Function_Add("video_close", F_VideoClose, 0, false);
    Function_Add("video_draw", F_VideoDraw, 0, false);
    Function_Add("video_set_volume", F_VideoSetVolume, 1, false);
    Function_Add("video_pause", F_VideoPause, 0, false);
    Function_Add("video_resume", F_VideoResume, 0, false);
    Function_Add("video_enable_loop", F_VideoEnableLoop, 1, false);
    Function_Add("video_seek_to", F_VideoSeekTo, 1, false);
    Function_Add("video_get_duration", F_VideoGetDuration, 0, false);
    Function_Add("video_get_position", F_VideoGetPosition, 0, false);
    Function_Add("video_get_status", F_VideoGetStatus, 0, false);
    Function_Add("video_get_format", F_VideoGetFormat, 0, false);
    Function_Add("video_is_looping", F_VideoIsLooping, 0, false);
    Function_Add("video_get_volume", F_VideoGetVolume, 0, false);
}

void Video_FreeAll()
{
    Video_Reset();
    FreeFrame();
}
