// The FFmpeg video decoder (see the header).
#include "Host/Host_VideoDecoder.h"

#include "Platform/Console.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace
{
using AudioSink = void (*)(const float*, int32_t, int32_t, int32_t);

struct Decoder
{
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    SwsContext* scaler = nullptr;
    SwrContext* resampler = nullptr;
    int videoStream = -1, audioStream = -1;
    int32_t width = 0, height = 0;
    double timeBase = 0; // seconds per tick of the video stream
    AVFrame* next = nullptr; // decoded, not shown yet
    bool haveNext = false;
    double nextTime = 0;
    AVFrame* work = nullptr;
    AVPacket* packet = nullptr;
    std::vector<uint8_t> rgba;  // the frame shown
    bool shown = false;         // rgba holds a frame
    bool fresh = false;         // rgba holds a frame not written out yet
    bool inputDone = false;     // the demuxer has nothing more (flush sent)
    bool streamDone = false;    // the decoder has nothing more
    AudioSink sink = nullptr;
    std::vector<float> samples;

    ~Decoder()
    {
        av_frame_free(&next);
        av_frame_free(&work);
        av_packet_free(&packet);
        sws_freeContext(scaler);
        swr_free(&resampler);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        avformat_close_input(&format);
    }
};

void Fail(char* error, int32_t size, const char* what, int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    if (code < 0) av_strerror(code, text, sizeof text);
    snprintf(error, (size_t)size, "%s%s%s", what, code < 0 ? ": " : "", text);
}

AVCodecContext* OpenCodec(AVStream* stream)
{
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    if (!c) return nullptr;
    if (avcodec_parameters_to_context(c, stream->codecpar) < 0 || avcodec_open2(c, codec, nullptr) < 0)
        avcodec_free_context(&c);
    return c;
}

void DeliverAudio(Decoder* d, AVFrame* frame)
{
    if (!d->resampler)
    {
        AVChannelLayout layout;
        if (av_channel_layout_copy(&layout, &d->audio->ch_layout) < 0) return;
        if (swr_alloc_set_opts2(&d->resampler, &layout, AV_SAMPLE_FMT_FLT, d->audio->sample_rate, &layout,
                                d->audio->sample_fmt, d->audio->sample_rate, 0, nullptr) < 0 ||
            swr_init(d->resampler) < 0)
        {
            av_channel_layout_uninit(&layout);
            swr_free(&d->resampler);
            d->sink = nullptr; // no sound rather than a log line per packet
            return;
        }
        av_channel_layout_uninit(&layout);
    }
    const int channels = d->audio->ch_layout.nb_channels;
    const int capacity = swr_get_out_samples(d->resampler, frame->nb_samples);
    if (channels < 1 || capacity < 1) return;
    d->samples.resize((size_t)capacity * channels);
    uint8_t* out = (uint8_t*)d->samples.data();
    const int got = swr_convert(d->resampler, &out, capacity, (const uint8_t**)frame->extended_data, frame->nb_samples);
    if (got > 0) d->sink(d->samples.data(), got, channels, d->audio->sample_rate);
}

void FeedAudio(Decoder* d, AVPacket* packet)
{
    if (avcodec_send_packet(d->audio, packet) < 0) return;
    while (avcodec_receive_frame(d->audio, d->work) == 0)
    {
        if (d->sink) DeliverAudio(d, d->work);
        av_frame_unref(d->work);
    }
}

// Decodes the next video frame into d->next; false at the end of the stream.
bool DecodeNext(Decoder* d)
{
    for (;;)
    {
        const int r = avcodec_receive_frame(d->video, d->next);
        if (r == 0)
        {
            const int64_t pts = d->next->best_effort_timestamp;
            d->nextTime = pts == AV_NOPTS_VALUE ? (d->haveNext ? d->nextTime : 0) : pts * d->timeBase;
            d->haveNext = true;
            return true;
        }
        if (r == AVERROR_EOF) return false;
        if (r != AVERROR(EAGAIN))
        {
            g_ConsoleOutput.Output("Video: decoding failed, the video ends here\n");
            return false;
        }
        if (d->inputDone) return false;
        const int read = av_read_frame(d->format, d->packet);
        if (read < 0)
        {
            if (read != AVERROR_EOF) g_ConsoleOutput.Output("Video: the file ends early or is damaged\n");
            d->inputDone = true;
            avcodec_send_packet(d->video, nullptr); // drain
            continue;
        }
        if (d->packet->stream_index == d->videoStream)
        {
            if (avcodec_send_packet(d->video, d->packet) < 0)
                g_ConsoleOutput.Output("Video: a damaged frame was skipped\n");
        }
        else if (d->packet->stream_index == d->audioStream && d->audio)
            FeedAudio(d, d->packet);
        av_packet_unref(d->packet);
    }
}

bool Show(Decoder* d, AVFrame* frame)
{
    if (frame->width != d->width || frame->height != d->height) return false;
    d->scaler = sws_getCachedContext(d->scaler, frame->width, frame->height, (AVPixelFormat)frame->format, d->width,
                                     d->height, AV_PIX_FMT_RGBA, SWS_POINT, nullptr, nullptr, nullptr);
    if (!d->scaler) return false;
    uint8_t* planes[4] = {d->rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {d->width * 4, 0, 0, 0};
    sws_scale(d->scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    d->shown = d->fresh = true;
    return true;
}

void* Open(const char* path, char* error, int32_t errorSize, AudioSink sink)
{
    // Our own line says what went wrong; FFmpeg's would repeat it on standard error.
    av_log_set_level(AV_LOG_FATAL);
    Decoder* d = new (std::nothrow) Decoder;
    if (!d) return nullptr;
    int r = avformat_open_input(&d->format, path, nullptr, nullptr);
    if (r < 0 || (r = avformat_find_stream_info(d->format, nullptr)) < 0)
    {
        Fail(error, errorSize, "not a video file", r);
        delete d;
        return nullptr;
    }
    d->videoStream = av_find_best_stream(d->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (d->videoStream < 0 || !(d->video = OpenCodec(d->format->streams[d->videoStream])))
    {
        Fail(error, errorSize, "no video stream this system decodes", d->videoStream < 0 ? d->videoStream : 0);
        delete d;
        return nullptr;
    }
    const int w = d->video->width, h = d->video->height;
    // Checked before any buffer is sized from them.
    if (w < 1 || h < 1 || w > VIDEO_MAX_SIDE || h > VIDEO_MAX_SIDE)
    {
        snprintf(error, (size_t)errorSize, "a video of %d x %d pixels", w, h);
        delete d;
        return nullptr;
    }
    d->width = w;
    d->height = h;
    AVStream* vs = d->format->streams[d->videoStream];
    d->timeBase = av_q2d(vs->time_base);
    if (sink)
    {
        d->audioStream = av_find_best_stream(d->format, AVMEDIA_TYPE_AUDIO, -1, d->videoStream, nullptr, 0);
        if (d->audioStream >= 0) d->audio = OpenCodec(d->format->streams[d->audioStream]);
        d->sink = d->audio ? sink : nullptr;
    }
    d->next = av_frame_alloc();
    d->work = av_frame_alloc();
    d->packet = av_packet_alloc();
    d->rgba.assign((size_t)((int64_t)w * h * 4), 0);
    if (!d->next || !d->work || !d->packet)
    {
        snprintf(error, (size_t)errorSize, "out of memory");
        delete d;
        return nullptr;
    }
    return d;
}

void Close(void* decoder)
{
    delete (Decoder*)decoder;
}

void Size(void* decoder, int32_t* width, int32_t* height)
{
    const Decoder* d = (const Decoder*)decoder;
    *width = d->width;
    *height = d->height;
}

double Duration(void* decoder)
{
    const Decoder* d = (const Decoder*)decoder;
    const AVStream* vs = d->format->streams[d->videoStream];
    if (vs->duration != AV_NOPTS_VALUE && vs->duration > 0) return vs->duration * d->timeBase;
    if (d->format->duration != AV_NOPTS_VALUE && d->format->duration > 0)
        return (double)d->format->duration / AV_TIME_BASE;
    return 0;
}

int32_t FrameAt(void* decoder, double seconds, uint8_t* dest, int32_t width, int32_t height, bool* ended)
{
    Decoder* d = (Decoder*)decoder;
    if (width != d->width || height != d->height) return 0;
    // Every frame up to the asked time passes through; the last of them is shown.
    while (!d->streamDone)
    {
        if (!d->haveNext && !DecodeNext(d))
        {
            d->streamDone = true;
            break;
        }
        if (d->shown && d->nextTime > seconds) break;
        if (!Show(d, d->next)) return 0;
        av_frame_unref(d->next);
        d->haveNext = false;
    }
    *ended = d->streamDone;
    if (!d->fresh) return 2;
    memcpy(dest, d->rgba.data(), d->rgba.size());
    d->fresh = false;
    return 1;
}

bool Seek(void* decoder, double seconds)
{
    Decoder* d = (Decoder*)decoder;
    const int64_t at = (int64_t)(seconds / d->timeBase);
    if (av_seek_frame(d->format, d->videoStream, at, AVSEEK_FLAG_BACKWARD) < 0)
        if (av_seek_frame(d->format, -1, 0, AVSEEK_FLAG_BACKWARD) < 0) return false;
    avcodec_flush_buffers(d->video);
    if (d->audio) avcodec_flush_buffers(d->audio);
    av_frame_unref(d->next);
    d->haveNext = d->shown = d->fresh = false;
    d->inputDone = d->streamDone = false;
    // Frames before the asked time are passed through by the next frameAt.
    return true;
}
} // namespace

static const bool s_videoDecoderOpsFilled = []
{
    g_VideoDecoderOps = {Open, Close, Size, Duration, FrameAt, Seek};
    return true;
}();
