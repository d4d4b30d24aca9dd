// The FFmpeg video decoder and the reader of a video's sound (see the header).
//
// Index of this file:
//   [SECTION] shared
//   [SECTION] the picture
//   [SECTION] the sound
#include "Host/Host_VideoDecoder.h"

#include "Host/Host_FFmpeg.h"
#include "Platform/Console.h"
#include "Platform/Support_Thread.h"
#include "VXAL/src/VXAL.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// =============================================================================
// [SECTION] shared
// =============================================================================

namespace
{
// Set by the first open that loaded the libraries; every decoder and reader is
// made after it.
const HostFFmpeg* ff = nullptr;

bool Load(char* error, int32_t errorSize)
{
    std::string why;
    if (!ff) ff = Host_FFmpeg(&why);
    if (!ff && error) snprintf(error, (size_t)errorSize, "FFmpeg cannot be loaded (%s)", why.c_str());
    return ff != nullptr;
}

void Fail(char* error, int32_t size, const char* what, int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = "";
    if (code < 0) ff->av_strerror(code, text, sizeof text);
    snprintf(error, (size_t)size, "%s%s%s", what, code < 0 ? ": " : "", text);
}

AVCodecContext* OpenCodec(AVStream* stream)
{
    const AVCodec* codec = ff->avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return nullptr;
    AVCodecContext* c = ff->avcodec_alloc_context3(codec);
    if (!c) return nullptr;
    if (ff->avcodec_parameters_to_context(c, stream->codecpar) < 0 || ff->avcodec_open2(c, codec, nullptr) < 0)
        ff->avcodec_free_context(&c);
    return c;
}

// Only the one stream's packets are read; the demuxer skips the others.
void KeepOnly(AVFormatContext* format, int stream)
{
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if ((int)i != stream) format->streams[i]->discard = AVDISCARD_ALL;
}

// The first audio stream this system decodes and the shape its reader hands
// over: its own rate (within what the audio library plays), two channels.
int SoundStream(AVFormatContext* format, int32_t* rate)
{
    const int s = ff->av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (s < 0) return -1;
    const AVCodecParameters* p = format->streams[s]->codecpar;
    if (!ff->avcodec_find_decoder(p->codec_id) || p->ch_layout.nb_channels < 1) return -1;
    *rate = p->sample_rate >= 8000 && p->sample_rate <= 192000 ? p->sample_rate : 48000;
    return s;
}
} // namespace

// =============================================================================
// [SECTION] the picture
// =============================================================================

namespace
{
// One scaler for each frame size and format the stream has shown (a stream that
// alternates sizes does not rebuild them); a few at most.
struct Scaler
{
    int width, height, format;
    SwsContext* context;
};
constexpr size_t kMaxScalers = 8;

struct Decoder
{
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    std::vector<Scaler> scalers;
    int videoStream = -1;
    int32_t width = 0, height = 0;
    double timeBase = 0; // seconds per tick of the video stream
    AVFrame* next = nullptr; // decoded, not shown yet
    bool haveNext = false;
    double nextTime = 0;
    AVPacket* packet = nullptr;
    std::vector<uint8_t> rgba;  // the frame shown
    bool shown = false;         // rgba holds a frame
    bool fresh = false;         // rgba holds a frame not written out yet
    bool inputDone = false;     // the demuxer has nothing more (flush sent)
    bool streamDone = false;    // the decoder has nothing more
    int soundStream = -1;
    int32_t soundRate = 0;

    ~Decoder()
    {
        ff->av_frame_free(&next);
        ff->av_packet_free(&packet);
        for (Scaler& s : scalers)
            ff->sws_freeContext(s.context);
        ff->avcodec_free_context(&video);
        ff->avformat_close_input(&format);
    }
};

// Decodes the next video frame into d->next; false at the end of the stream.
bool DecodeNext(Decoder* d)
{
    for (;;)
    {
        const int r = ff->avcodec_receive_frame(d->video, d->next);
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
        const int read = ff->av_read_frame(d->format, d->packet);
        if (read < 0)
        {
            if (read != AVERROR_EOF) g_ConsoleOutput.Output("Video: the file ends early or is damaged\n");
            d->inputDone = true;
            ff->avcodec_send_packet(d->video, nullptr); // drain
            continue;
        }
        if (d->packet->stream_index == d->videoStream && ff->avcodec_send_packet(d->video, d->packet) < 0)
            g_ConsoleOutput.Output("Video: a damaged frame was skipped\n");
        ff->av_packet_unref(d->packet);
    }
}

SwsContext* ScalerFor(Decoder* d, const AVFrame* frame)
{
    for (const Scaler& s : d->scalers)
        if (s.width == frame->width && s.height == frame->height && s.format == frame->format) return s.context;
    // The video's own size converts pixel for pixel; another is resampled.
    const bool same = frame->width == d->width && frame->height == d->height;
    SwsContext* c = ff->sws_getContext(frame->width, frame->height, (AVPixelFormat)frame->format, d->width,
                                       d->height, AV_PIX_FMT_RGBA, same ? SWS_POINT : SWS_BILINEAR, nullptr,
                                       nullptr, nullptr);
    if (!c) return nullptr;
    if (d->scalers.size() >= kMaxScalers)
    {
        ff->sws_freeContext(d->scalers.front().context);
        d->scalers.erase(d->scalers.begin());
    }
    d->scalers.push_back({frame->width, frame->height, frame->format, c});
    return c;
}

bool Show(Decoder* d, AVFrame* frame)
{
    if (frame->width < 1 || frame->height < 1 || frame->width > VIDEO_MAX_SIDE || frame->height > VIDEO_MAX_SIDE)
        return false;
    SwsContext* scaler = ScalerFor(d, frame);
    if (!scaler) return false;
    uint8_t* planes[4] = {d->rgba.data(), nullptr, nullptr, nullptr};
    int strides[4] = {d->width * 4, 0, 0, 0};
    ff->sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
    d->shown = d->fresh = true;
    return true;
}

void* Open(const char* path, char* error, int32_t errorSize)
{
    if (!Load(error, errorSize)) return nullptr;
    Decoder* d = new (std::nothrow) Decoder;
    if (!d) return nullptr;
    int r = ff->avformat_open_input(&d->format, path, nullptr, nullptr);
    if (r < 0 || (r = ff->avformat_find_stream_info(d->format, nullptr)) < 0)
    {
        Fail(error, errorSize, "not a video file", r);
        delete d;
        return nullptr;
    }
    d->videoStream = ff->av_find_best_stream(d->format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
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
    // The sound has a reader of its own: this one reads the picture alone.
    d->soundStream = SoundStream(d->format, &d->soundRate);
    KeepOnly(d->format, d->videoStream);
    d->next = ff->av_frame_alloc();
    d->packet = ff->av_packet_alloc();
    d->rgba.assign((size_t)((int64_t)w * h * 4), 0);
    if (!d->next || !d->packet)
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

// The file's length, its longest stream's (a sound that runs on past the last
// picture belongs to the video), else the picture's.
double Duration(void* decoder)
{
    const Decoder* d = (const Decoder*)decoder;
    if (d->format->duration != AV_NOPTS_VALUE && d->format->duration > 0)
        return (double)d->format->duration / AV_TIME_BASE;
    const AVStream* vs = d->format->streams[d->videoStream];
    if (vs->duration != AV_NOPTS_VALUE && vs->duration > 0) return vs->duration * d->timeBase;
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
        ff->av_frame_unref(d->next);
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
    if (ff->av_seek_frame(d->format, d->videoStream, at, AVSEEK_FLAG_BACKWARD) < 0)
        if (ff->av_seek_frame(d->format, -1, 0, AVSEEK_FLAG_BACKWARD) < 0) return false;
    ff->avcodec_flush_buffers(d->video);
    ff->av_frame_unref(d->next);
    d->haveNext = d->shown = d->fresh = false;
    d->inputDone = d->streamDone = false;
    // Frames before the asked time are passed through by the next frameAt.
    return true;
}

bool Sound(void* decoder, int32_t* rate, int32_t* channels, double* seconds)
{
    const Decoder* d = (const Decoder*)decoder;
    if (d->soundStream < 0) return false;
    *rate = d->soundRate;
    *channels = 2;
    const AVStream* s = d->format->streams[d->soundStream];
    *seconds = s->duration != AV_NOPTS_VALUE && s->duration > 0 ? s->duration * av_q2d(s->time_base) : -1;
    return true;
}
} // namespace

// =============================================================================
// [SECTION] the sound
// =============================================================================

namespace
{
constexpr double kFadeInSeconds = 0.005;

struct SoundReader
{
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* resampler = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    int32_t rate = 0;
    int sourceChannels = 0; // 1: the converted samples are mono, copied to both channels
    double timeBase = 0;
    std::vector<int16_t> converted; // the converter's output, in the source's channel count
    std::vector<int16_t> pending;   // stereo frames decoded and not read yet
    size_t pendingAt = 0;           // frames of pending already read
    int64_t silence = 0;            // frames of silence due before pending
    int64_t written = 0;            // stereo frames handed out (or due) since sync
    int64_t origin = 0;             // the frame of the file's timeline that `written` counts from
    bool sync = true;               // the next decoded frame places the timeline
    int64_t fadeLeft = 0, fadeLength = 0;
    bool inputDone = false, done = false;

    ~SoundReader()
    {
        ff->av_frame_free(&frame);
        ff->av_packet_free(&packet);
        ff->swr_free(&resampler);
        ff->avcodec_free_context(&codec);
        ff->avformat_close_input(&format);
    }
};

void* SoundOpen(const char* path, int32_t rate, int32_t channels)
{
    if (!ff || channels != 2) return nullptr;
    SoundReader* r = new (std::nothrow) SoundReader;
    if (!r) return nullptr;
    int32_t fileRate = 0;
    if (ff->avformat_open_input(&r->format, path, nullptr, nullptr) < 0 ||
        ff->avformat_find_stream_info(r->format, nullptr) < 0 || (r->stream = SoundStream(r->format, &fileRate)) < 0 ||
        fileRate != rate || !(r->codec = OpenCodec(r->format->streams[r->stream])))
    {
        delete r;
        return nullptr;
    }
    KeepOnly(r->format, r->stream);
    r->rate = rate;
    r->timeBase = av_q2d(r->format->streams[r->stream]->time_base);
    r->packet = ff->av_packet_alloc();
    r->frame = ff->av_frame_alloc();
    if (!r->packet || !r->frame)
    {
        delete r;
        return nullptr;
    }
    return r;
}

// The converter for the codec's current shape: to s16 at the reader's rate, one
// channel for a mono sound (it plays in both at its full level; a mixer's
// mono-to-stereo matrix would lower it by 3 dB), else two.
bool MakeResampler(SoundReader* r)
{
    if (r->resampler) return true;
    // Zeroed: the copy first releases what its destination held.
    AVChannelLayout in{}, out{};
    if (ff->av_channel_layout_copy(&in, &r->codec->ch_layout) < 0) return false;
    r->sourceChannels = in.nb_channels == 1 ? 1 : 2;
    ff->av_channel_layout_default(&out, r->sourceChannels);
    const bool ok = ff->swr_alloc_set_opts2(&r->resampler, &out, AV_SAMPLE_FMT_S16, r->rate, &in,
                                            r->codec->sample_fmt, r->codec->sample_rate, 0, nullptr) >= 0 &&
                    ff->swr_init(r->resampler) >= 0;
    ff->av_channel_layout_uninit(&in);
    ff->av_channel_layout_uninit(&out);
    if (!ok) ff->swr_free(&r->resampler);
    return ok;
}

// The decoded frame's samples onto the pending frames, placed on the file's
// timeline at a sync: silence before a sound that starts late, the part before
// the asked time (a seek's pre-roll, a codec's priming) dropped.
bool Take(SoundReader* r, AVFrame* frame)
{
    if (!MakeResampler(r)) return false;
    const int capacity = ff->swr_get_out_samples(r->resampler, frame->nb_samples);
    if (capacity < 1) return true;
    r->converted.resize((size_t)capacity * (size_t)r->sourceChannels);
    uint8_t* out = (uint8_t*)r->converted.data();
    const int got = ff->swr_convert(r->resampler, &out, capacity, (const uint8_t**)frame->extended_data,
                                    frame->nb_samples);
    if (got < 0) return false;
    int64_t skip = 0;
    if (r->sync)
    {
        const int64_t pts = frame->best_effort_timestamp;
        r->sync = false;
        if (pts != AV_NOPTS_VALUE)
        {
            const double at = (double)pts * r->timeBase * (double)r->rate;
            const int64_t first = std::isfinite(at) ? (int64_t)std::llround(std::clamp(at, -9e15, 9e15)) : 0;
            const int64_t due = r->origin + r->written;
            // A gap longer than the file could hold is a broken time stamp, not silence.
            if (first > due && first - due < (int64_t)r->rate * 3600)
            {
                r->silence = first - due;
                r->written += first - due;
            }
            else if (first < due)
            {
                skip = std::min<int64_t>(due - first, got);
                // A seek that landed far before the time: whole frames go until it is reached.
                r->sync = skip == got;
            }
        }
    }
    for (int64_t k = skip; k < got; ++k)
    {
        const int16_t* s = &r->converted[(size_t)k * (size_t)r->sourceChannels];
        r->pending.push_back(s[0]);
        r->pending.push_back(r->sourceChannels == 1 ? s[0] : s[1]);
    }
    r->written += got - skip;
    return true;
}

// Decodes until pending holds frames or the sound ends; false on a failure.
bool Refill(SoundReader* r)
{
    while (r->silence == 0 && r->pendingAt * 2 >= r->pending.size() && !r->done)
    {
        r->pending.clear();
        r->pendingAt = 0;
        const int got = ff->avcodec_receive_frame(r->codec, r->frame);
        if (got == 0)
        {
            const bool ok = Take(r, r->frame);
            ff->av_frame_unref(r->frame);
            if (!ok) return false;
            continue;
        }
        if (got == AVERROR_EOF)
        {
            r->done = true;
            break;
        }
        if (got != AVERROR(EAGAIN)) return false;
        if (r->inputDone)
        {
            r->done = true;
            break;
        }
        const int read = ff->av_read_frame(r->format, r->packet);
        if (read < 0)
        {
            r->inputDone = true;
            ff->avcodec_send_packet(r->codec, nullptr);
            continue;
        }
        // A damaged packet is skipped; the sound goes on after it.
        if (r->packet->stream_index == r->stream) ff->avcodec_send_packet(r->codec, r->packet);
        ff->av_packet_unref(r->packet);
    }
    return true;
}

int32_t SoundRead(void* reader, int16_t* samples, int32_t frames)
{
    SoundReader* r = (SoundReader*)reader;
    int32_t n = 0;
    while (n < frames)
    {
        if (!Refill(r)) return n > 0 ? n : -1;
        const bool quiet = r->silence > 0;
        const size_t available = quiet ? (size_t)r->silence : r->pending.size() / 2 - r->pendingAt;
        if (available == 0) break;
        const size_t take = std::min<size_t>(available, (size_t)(frames - n));
        if (quiet)
            memset(samples + (size_t)n * 2, 0, take * 4);
        else
            memcpy(samples + (size_t)n * 2, &r->pending[r->pendingAt * 2], take * 4);
        for (size_t k = 0; k < take && r->fadeLeft > 0; ++k, --r->fadeLeft)
        {
            const double g = (double)(r->fadeLength - r->fadeLeft) / (double)r->fadeLength;
            int16_t* s = samples + ((size_t)n + k) * 2;
            s[0] = (int16_t)std::lrint(s[0] * g);
            s[1] = (int16_t)std::lrint(s[1] * g);
        }
        if (quiet)
            r->silence -= (int64_t)take;
        else
            r->pendingAt += take;
        n += (int32_t)take;
    }
    return n;
}

bool SoundSeek(void* reader, double seconds)
{
    SoundReader* r = (SoundReader*)reader;
    if (!(seconds >= 0) || seconds > 1e7) seconds = 0;
    const int64_t at = (int64_t)(seconds / r->timeBase);
    if (ff->av_seek_frame(r->format, r->stream, at, AVSEEK_FLAG_BACKWARD) < 0 &&
        ff->av_seek_frame(r->format, -1, 0, AVSEEK_FLAG_BACKWARD) < 0)
        return false;
    ff->avcodec_flush_buffers(r->codec);
    // The converter's held samples belong to the old place.
    ff->swr_free(&r->resampler);
    r->pending.clear();
    r->pendingAt = 0;
    r->silence = 0;
    r->origin = (int64_t)std::llround(seconds * r->rate);
    r->written = 0;
    r->sync = true;
    r->inputDone = r->done = false;
    // Playback that starts inside the sound does not start with a step.
    r->fadeLength = r->fadeLeft = std::max<int64_t>((int64_t)(kFadeInSeconds * r->rate), 1);
    return true;
}

void SoundClose(void* reader)
{
    delete (SoundReader*)reader;
}
} // namespace

const AudioStreamReader g_VideoSoundReader = {SoundOpen, SoundRead, SoundSeek, SoundClose};

namespace
{
CThread* s_loadAhead = nullptr;
}

void HostVideoDecoder_LoadAhead()
{
    if (s_loadAhead) return;
    s_loadAhead = CThread::Create();
    // Without a thread the first open loads the libraries itself.
    if (s_loadAhead && !s_loadAhead->Start([](void*) { return Host_FFmpeg() ? 0 : 1; }, nullptr, "FFmpeg load"))
        HostVideoDecoder_JoinLoadAhead();
}

void HostVideoDecoder_JoinLoadAhead()
{
    if (!s_loadAhead) return;
    s_loadAhead->Join();
    CThread::Destroy(s_loadAhead);
    s_loadAhead = nullptr;
}

static const bool s_videoDecoderOpsFilled = []
{
    g_VideoDecoderOps = {Open, Close, Size, Duration, FrameAt, Seek, Sound, &g_VideoSoundReader};
    return true;
}();
