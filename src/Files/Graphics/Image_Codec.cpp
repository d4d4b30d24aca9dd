// Shared pieces of the image decoders: size caps, the box downscale and the
// texture global scale, and the asynchronous decode job.
#include "Files/Graphics/Image_Codec.h"

#include "Platform/JobManager.h"
#include "Platform/MemoryManager.h"

#include <atomic>

namespace
{
// Gives the decoders a size check, an in-place shrink and a way to run a decode on a job worker.
// Image_SubmitDecode packs the request into an ImageDecodeJob, and Image_RunDecodeJob decodes,
// frees the record and passes the result to the callback. The global scale is atomic because
// workers read it while another thread may set it.
std::atomic<int32_t> s_textureGlobalScale{1};

// One queued decode; the job frees it after the callback.
struct ImageDecodeJob
{
    ImageDecodeFunction decode;
    const uint8_t* data;
    int32_t length;
    int32_t flag;
    ImageDecodeCallback callback;
    void* userData;
};

void Image_RunDecodeJob(void* argument)
{
    ImageDecodeJob* job = static_cast<ImageDecodeJob*>(argument);
    int32_t width = -1, height = -1;
    uint8_t* pixels = job->decode(job->data, job->length, job->flag, &width, &height);
    // A decoder may have set a size before failing; the callback still sees -1 x -1.
    if (!pixels) width = height = -1;
    ImageDecodeCallback callback = job->callback;
    void* userData = job->userData;
    // The callback and its argument were copied out above because the record is gone after this.
    MemMgr_Free(job);
    callback(pixels, width, height, userData);
}
} // namespace

bool Image_SizeAcceptable(int64_t width, int64_t height)
{
    // The side checks come first and keep the product within 64 bits. 16384 x 4096 just meets the
    // pixel cap; 16384 x 8192 does not.
    return width > 0 && height > 0 && width <= Image_MaxSide && height <= Image_MaxSide &&
           width * height <= Image_MaxPixels;
}

void Image_BoxDownscale(int32_t outWidth, int32_t outHeight, uint8_t* output, int32_t inWidth, int32_t inHeight,
                        const uint8_t* input)
{
    if (outWidth <= 0 || outHeight <= 0 || inWidth <= 0 || inHeight <= 0 || !output || !input) return;
    // From 100 to 50 columns the step is 131072, or 2.0, so output column 3 averages input columns
    // 6 and 7.
    const int64_t xStep = (int64_t(inWidth) << 16) / outWidth;
    const int64_t yStep = (int64_t(inHeight) << 16) / outHeight;
    for (int32_t y = 0; y < outHeight; ++y)
    {
        int64_t sy = (y * yStep) >> 16;
        if (sy > inHeight - 1) sy = inHeight - 1;
        // On the last row or column the sample is paired with itself.
        const int64_t sy1 = sy + 1 < inHeight ? sy + 1 : sy;
        const uint8_t* row0 = input + sy * inWidth * 4;
        const uint8_t* row1 = input + sy1 * inWidth * 4;
        uint8_t* out = output + int64_t(y) * outWidth * 4;
        for (int32_t x = 0; x < outWidth; ++x)
        {
            int64_t sx = (x * xStep) >> 16;
            if (sx > inWidth - 1) sx = inWidth - 1;
            const int64_t sx1 = sx + 1 < inWidth ? sx + 1 : sx;
            for (int c = 0; c < 4; ++c)
            {
                const uint32_t sum = row0[sx * 4 + c] + row0[sx1 * 4 + c] + row1[sx * 4 + c] + row1[sx1 * 4 + c];
                out[x * 4 + c] = uint8_t(sum >> 2);
            }
        }
    }
}

void Image_SetTextureGlobalScale(int32_t scale) { s_textureGlobalScale.store(scale < 1 ? 1 : scale); }

int32_t Image_GetTextureGlobalScale() { return s_textureGlobalScale.load(); }

void Image_ApplyTextureGlobalScale(uint8_t* pixels, int32_t* width, int32_t* height, int32_t scale)
{
    // Scale 4 halves twice, 100 x 60 to 25 x 15; scale 3 halves once.
    for (int32_t s = scale; s > 1; s >>= 1)
    {
        if (*width < 2 || *height < 2) break;
        const int32_t w = *width / 2, h = *height / 2;
        Image_BoxDownscale(w, h, pixels, *width, *height, pixels);
        *width = w;
        *height = h;
    }
}

bool Image_SubmitDecode(ImageDecodeFunction decode, const uint8_t* data, int32_t length, ImageDecodeCallback callback,
                        void* userData, int32_t jobArgument, int32_t flag)
{
    if (!decode || !data || length <= 0 || !callback || !g_pJobManager) return false;
    ImageDecodeJob* job = static_cast<ImageDecodeJob*>(MemMgr_Alloc(sizeof(ImageDecodeJob)));
    if (!job) return false;
    *job = ImageDecodeJob{decode, data, length, flag, callback, userData};
    // A refused job will not reach Image_RunDecodeJob, so the record is freed here.
    if (g_pJobManager->SubmitJob(Image_RunDecodeJob, nullptr, job, jobArgument) < 0)
    {
        MemMgr_Free(job);
        return false;
    }
    return true;
}
