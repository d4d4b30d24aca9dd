// Small video files made at test time: FFV1 (lossless) in Matroska, written with
// libavformat and libavcodec, so every decoded pixel is the pixel written.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace videofixture
{
// frames frames of width x height at fps; pixel(frame, x, y) gives each as 0xAARRGGBB.
// With sound: a PCM s16 track of soundChannels interleaved channels at soundRate
// after the picture's packets.
inline bool Write(const std::string& path, int width, int height, int fps, int frames,
                  const std::function<uint32_t(int, int, int)>& pixel, const std::vector<int16_t>* sound = nullptr,
                  int soundRate = 0, int soundChannels = 1)
{
    // The ok flag carries the first failure down to the end: no more is written, the cleanup still
    // runs and the caller gets false. A partly written file may then remain at path.
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, "matroska", path.c_str()) < 0) return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FFV1);
    AVCodecContext* enc = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVStream* stream = avformat_new_stream(out, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    bool ok = enc && stream && frame && packet;
    if (ok)
    {
        enc->width = width;
        enc->height = height;
        enc->pix_fmt = AV_PIX_FMT_RGB32; // 0xAARRGGBB words
        // One tick is one frame, so a frame's number serves as its timestamp: at 2 fps, frame 3 is
        // shown at 1.5 s.
        enc->time_base = AVRational{1, fps};
        enc->framerate = AVRational{fps, 1};
        // Matroska keeps the codec's setup data in the file's header, not in the packets. The flag
        // must be set before avcodec_open2, which produces that data; the parameters are copied to
        // the stream after it for the same reason.
        if (out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(enc, codec, nullptr) >= 0 && avcodec_parameters_from_context(stream->codecpar, enc) >= 0;
    }
    const AVCodec* pcm = sound ? avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE) : nullptr;
    AVCodecContext* aenc = pcm ? avcodec_alloc_context3(pcm) : nullptr;
    AVStream* astream = aenc ? avformat_new_stream(out, nullptr) : nullptr;
    // Sound that was asked for but has no encoder or stream is a failure; without sound both stay
    // null and the file has a picture track only.
    if (sound) ok = ok && aenc && astream;
    if (ok && aenc)
    {
        aenc->sample_fmt = AV_SAMPLE_FMT_S16;
        aenc->sample_rate = soundRate;
        av_channel_layout_default(&aenc->ch_layout, soundChannels);
        // One tick is one sample, matching the sample positions used as timestamps below.
        aenc->time_base = AVRational{1, soundRate};
        ok = avcodec_open2(aenc, pcm, nullptr) >= 0 && avcodec_parameters_from_context(astream->codecpar, aenc) >= 0;
        if (ok) astream->time_base = aenc->time_base;
    }
    if (ok)
    {
        // This time base is only a wish: avformat_write_header may replace it with the container's
        // own, so packets are rescaled before they are written. Both streams must exist by then,
        // as the header describes them.
        stream->time_base = enc->time_base;
        ok = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    }
    frame->format = AV_PIX_FMT_RGB32;
    frame->width = width;
    frame->height = height;
    // The buffer's size follows from the format, width and height set just above. Rows may be
    // padded for alignment, so pixels are addressed through linesize and not width * 4.
    ok = ok && av_frame_get_buffer(frame, 0) >= 0;
    // Writes out the packets the encoder has ready. It stops without an error when the encoder
    // wants another frame or has been emptied.
    auto drain = [&]
    {
        while (ok && avcodec_receive_packet(enc, packet) == 0)
        {
            // Set in encoder ticks before the rescale, so it is converted along with the
            // timestamps: at 10 fps, 1 becomes 100 when the stream counts milliseconds. It also
            // gives the last frame a length.
            packet->duration = 1;
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            ok = av_interleaved_write_frame(out, packet) >= 0;
        }
    };
    for (int f = 0; ok && f < frames; ++f)
    {
        // The encoder may still hold a reference to the buffer of the frame sent before; this
        // takes a fresh copy in that case, so new pixels cannot alter the earlier picture.
        ok = av_frame_make_writable(frame) >= 0;
        for (int y = 0; ok && y < height; ++y)
            for (int x = 0; x < width; ++x)
                ((uint32_t*)(frame->data[0] + y * frame->linesize[0]))[x] = pixel(f, x, y);
        frame->pts = f;
        ok = ok && avcodec_send_frame(enc, frame) >= 0;
        drain();
    }
    // A null frame tells the encoder that no more will come, and the drain after it collects the
    // packets it held back.
    if (ok) ok = avcodec_send_frame(enc, nullptr) >= 0;
    drain();
    if (ok && aenc)
    {
        // The samples in blocks of 1024, each packet stamped in samples.
        AVFrame* af = av_frame_alloc();
        ok = af != nullptr;
        // Counts samples per channel: 6000 values in 2 channels make 3000, written as blocks of
        // 1024, 1024 and 952.
        const size_t total = sound->size() / (size_t)soundChannels;
        for (size_t at = 0; ok && at < total; at += 1024)
        {
            const int n = (int)std::min<size_t>(1024, total - at);
            // Unref drops the last block's buffer and resets the fields too, so format, rate and
            // layout are set again on each pass.
            av_frame_unref(af);
            af->format = AV_SAMPLE_FMT_S16;
            af->sample_rate = soundRate;
            av_channel_layout_default(&af->ch_layout, soundChannels);
            af->nb_samples = n;
            ok = av_frame_get_buffer(af, 0) >= 0;
            if (!ok) break;
            // Interleaved samples all lie in the first plane. The source offset counts 16-bit
            // values, the length counts bytes: 952 stereo samples take 952 * 2 * 2 = 3808.
            memcpy(af->data[0], sound->data() + at * (size_t)soundChannels, (size_t)n * 2 * (size_t)soundChannels);
            af->pts = (int64_t)at;
            ok = avcodec_send_frame(aenc, af) >= 0;
            while (ok && avcodec_receive_packet(aenc, packet) == 0)
            {
                av_packet_rescale_ts(packet, aenc->time_base, astream->time_base);
                packet->stream_index = astream->index;
                ok = av_interleaved_write_frame(out, packet) >= 0;
            }
        }
        av_frame_free(&af);
    }
    // The trailer completes the file, so it must come after the last packet and before the file is
    // closed.
    if (ok) ok = av_write_trailer(out) >= 0;
    avcodec_free_context(&aenc);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    // pb is null if the file was never opened. Freeing the format context does not close it, so it
    // is closed first.
    if (out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}
} // namespace videofixture

namespace videofixture
{
// Frames of their own sizes in one stream (PNG pictures in Matroska, lossless):
// frame f is sizes[f] and pixel(f, x, y) as 0xAARRGGBB; the stream's own size is
// the first frame's.
inline bool WriteSizes(const std::string& path, int fps, const std::vector<std::pair<int, int>>& sizes,
                       const std::function<uint32_t(int, int, int)>& pixel)
{
    AVFormatContext* out = nullptr;
    // An empty list is turned away before anything is allocated, since the first size is read
    // below to set up the stream.
    if (sizes.empty() || avformat_alloc_output_context2(&out, nullptr, "matroska", path.c_str()) < 0) return false;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
    AVStream* stream = avformat_new_stream(out, nullptr);
    AVPacket* packet = av_packet_alloc();
    bool ok = codec && stream && packet;
    AVCodecContext* enc = nullptr;
    // Replaces the current encoder by one for the given size, as an opened encoder keeps its
    // dimensions. Freeing is harmless on the first call, when enc is still null.
    auto encoder = [&](int w, int h)
    {
        avcodec_free_context(&enc);
        enc = avcodec_alloc_context3(codec);
        if (!enc) return false;
        enc->width = w;
        enc->height = h;
        enc->pix_fmt = AV_PIX_FMT_RGBA;
        enc->time_base = AVRational{1, fps};
        return avcodec_open2(enc, codec, nullptr) >= 0;
    };
    // Only the first encoder describes the stream, and it must do so before the header is written;
    // later sizes are carried by the PNG pictures themselves.
    ok = ok && encoder(sizes[0].first, sizes[0].second) && avcodec_parameters_from_context(stream->codecpar, enc) >= 0;
    if (ok)
    {
        stream->time_base = AVRational{1, fps};
        ok = avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(out, nullptr) >= 0;
    }
    for (size_t f = 0; ok && f < sizes.size(); ++f)
    {
        const auto [w, h] = sizes[f];
        AVFrame* frame = av_frame_alloc();
        ok = frame != nullptr;
        if (ok)
        {
            frame->format = AV_PIX_FMT_RGBA;
            frame->width = w;
            frame->height = h;
            ok = av_frame_get_buffer(frame, 0) >= 0;
        }
        for (int y = 0; ok && y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const uint32_t c = pixel((int)f, x, y);
                uint8_t* p = frame->data[0] + y * frame->linesize[0] + x * 4;
                // AV_PIX_FMT_RGBA is a byte order, so the word is taken apart: 0x80010203 is
                // stored as 1, 2, 3, 128.
                p[0] = (uint8_t)(c >> 16);
                p[1] = (uint8_t)(c >> 8);
                p[2] = (uint8_t)c;
                p[3] = (uint8_t)(c >> 24);
            }
        if (ok)
        {
            frame->pts = (int64_t)f;
            // The frame and the end of input are sent together, so the loop below gets the whole
            // picture out before the encoder is replaced.
            ok = avcodec_send_frame(enc, frame) >= 0 && avcodec_send_frame(enc, nullptr) >= 0;
        }
        while (ok && avcodec_receive_packet(enc, packet) == 0)
        {
            packet->duration = 1;
            // Each new encoder has the same time base, so f keeps counting frames across the
            // changes.
            av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
            packet->stream_index = stream->index;
            ok = av_interleaved_write_frame(out, packet) >= 0;
        }
        av_frame_free(&frame);
        // The encoder was drained: the next frame takes a fresh one.
        if (ok && f + 1 < sizes.size()) ok = encoder(sizes[f + 1].first, sizes[f + 1].second);
    }
    if (ok) ok = av_write_trailer(out) >= 0;
    avcodec_free_context(&enc);
    av_packet_free(&packet);
    if (out->pb) avio_closep(&out->pb);
    avformat_free_context(out);
    return ok;
}
} // namespace videofixture
