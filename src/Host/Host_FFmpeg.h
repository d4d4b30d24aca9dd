// FFmpeg, loaded when the first video is opened (or ahead of it, on a thread of
// its own, for a game whose code can open one: Host_VideoDecoder): linked, its
// libraries and theirs (x264, x265, aom, librsvg, gnutls and a hundred more)
// would be loaded and relocated at every start, also by games that never play a
// video. The video decoder and the sound reader of a video share this one load.
//
// The libraries are the ones the build's headers name (libavformat.so.59 and its
// siblings for FFmpeg 5.1). Where they or one of their functions is missing the
// load fails once with the reason, and every video open after it fails with it.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#define HOST_FFMPEG_FUNCTIONS(X)                                                                            \
    X(avformat_open_input) X(avformat_find_stream_info) X(avformat_close_input) X(av_find_best_stream)    \
        X(av_read_frame) X(av_seek_frame) X(avcodec_find_decoder) X(avcodec_alloc_context3)               \
            X(avcodec_parameters_to_context) X(avcodec_open2) X(avcodec_free_context)                     \
                X(avcodec_send_packet) X(avcodec_receive_frame) X(avcodec_flush_buffers) X(av_packet_alloc) \
                    X(av_packet_free) X(av_packet_unref) X(av_frame_alloc) X(av_frame_free) X(av_frame_unref) \
                        X(av_strerror) X(av_log_set_level) X(av_channel_layout_copy)                      \
                            X(av_channel_layout_uninit) X(av_channel_layout_default) X(sws_getContext)    \
                                X(sws_scale) X(sws_freeContext) X(swr_alloc_set_opts2) X(swr_init)       \
                                    X(swr_free) X(swr_convert) X(swr_get_out_samples)

struct HostFFmpeg
{
#define HOST_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
    HOST_FFMPEG_FUNCTIONS(HOST_FFMPEG_POINTER)
#undef HOST_FFMPEG_POINTER
};

// The libraries, loaded at the first call from any thread; null when they cannot
// be, with the reason in *why (the first failure says it once on the console).
const HostFFmpeg* Host_FFmpeg(std::string* why = nullptr);
