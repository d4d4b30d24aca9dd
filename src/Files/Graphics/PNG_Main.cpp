// PNG decoding through libpng.
#include "Files/Graphics/PNG_Main.h"

uint8_t* ReadPNGFile(const void*, int32_t, int32_t* width, int32_t* height, bool)
{
    *width = *height = -1;
    return nullptr;
}
void FreePNGFile(void*) {}
bool PNG_GetSize(const void*, int32_t, int32_t* width, int32_t* height)
{
    *width = *height = -1;
    return false;
}
bool PNG_ReadTextureInfo(const void*, int32_t, ImageInfo*) { return false; }
bool ReadPNG_Async(const void*, int32_t, ImageDecodeCallback, void*, int32_t, int32_t) { return false; }
