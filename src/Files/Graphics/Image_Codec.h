// What the image decoders share: the completion callback of the asynchronous
// decodes, the size probe's record, the allocation cap every decoder checks a
// header against before it allocates, the box downscale and the texture global
// scale it is driven by, and the one job record the asynchronous forms queue.
//
// Decoded pixels are width x height 32-bit words, rows top to bottom, bytes
// R, G, B, A in memory. A decoder never trusts a header: the size it states is
// checked against the cap and against what the data can hold before anything is
// allocated or copied.
#pragma once
#include <cstdint>

// Called on a job worker with the decoded pixels (owned by the callee, released
// with the codec's free function) or, on failure, null and -1 x -1.
using ImageDecodeCallback = void (*)(uint8_t* pixels, int32_t width, int32_t height, void* userData);

// What a header probe reports for getTextureInfo: size and surface format.
struct ImageInfo
{
    int32_t width = -1;
    int32_t height = -1;
    int32_t format = -1;
};

// The largest side and the largest pixel count a decoder accepts (an 8192 x
// 8192 page at most): beyond them a header is taken as lying.
constexpr int32_t Image_MaxSide = 16384;
constexpr int64_t Image_MaxPixels = int64_t(8192) * 8192;
// True when width x height is positive and within the caps above.
bool Image_SizeAcceptable(int64_t width, int64_t height);

// Box filter from input to output (16.16 steps; each output pixel the truncated
// mean of a 2 x 2 input square). Output may alias input when the output is at
// most half the input in each direction. Reads stay inside the input.
void Image_BoxDownscale(int32_t outWidth, int32_t outHeight, uint8_t* output, int32_t inWidth, int32_t inHeight,
                        const uint8_t* input);

// The texture global scale (texture_global_scale, or 2 under the
// halfipad1Textures option); 1 means no shrinking. Read from job workers.
void Image_SetTextureGlobalScale(int32_t scale);
int32_t Image_GetTextureGlobalScale();
// Halves pixels in place floor(log2(scale)) times, stopping before a side would
// drop below 1 (no halving once width or height is below 2).
void Image_ApplyTextureGlobalScale(uint8_t* pixels, int32_t* width, int32_t* height, int32_t scale);

// The body of an asynchronous decode: the pixels or null; width and height set.
using ImageDecodeFunction = uint8_t* (*)(const uint8_t* data, int32_t length, int32_t flag, int32_t* width,
                                         int32_t* height);
// Queues decode(data, length, flag) on a job worker holding the task token
// jobArgument (-1 for none); the callback gets the result there. False when data,
// length or callback is missing, no job system runs or it refuses the job. The
// data must stay valid until the callback has run.
bool Image_SubmitDecode(ImageDecodeFunction decode, const uint8_t* data, int32_t length, ImageDecodeCallback callback,
                        void* userData, int32_t jobArgument, int32_t flag);
