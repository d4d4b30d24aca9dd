// Shared pieces of the image decoders: size caps, box downscale, global scale,
// the asynchronous decode job.
#include "Files/Graphics/Image_Codec.h"

bool Image_SizeAcceptable(int64_t, int64_t) { return false; }
void Image_BoxDownscale(int32_t, int32_t, uint8_t*, int32_t, int32_t, const uint8_t*) {}
void Image_SetTextureGlobalScale(int32_t) {}
int32_t Image_GetTextureGlobalScale() { return 1; }
void Image_ApplyTextureGlobalScale(uint8_t*, int32_t*, int32_t*, int32_t) {}
bool Image_SubmitDecode(ImageDecodeFunction, const uint8_t*, int32_t, ImageDecodeCallback, void*, int32_t, int32_t)
{
    return false;
}
