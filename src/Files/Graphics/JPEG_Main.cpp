// JPEG through libjpeg, GIF through giflib.
#include "Files/Graphics/JPEG_Main.h"

uint8_t* ReadJPEG(const void*, int32_t, int32_t*, int32_t*, bool) { return nullptr; }
bool JPEG_GetSize(const void*, int32_t, int32_t*, int32_t*) { return false; }
bool ReadJPEG_Async(const void*, int32_t, ImageDecodeCallback, void*, int32_t, int32_t) { return false; }
void FreeJPEG(void*) {}
uint8_t* ReadGIF(const void*, int32_t, int32_t*, int32_t*, bool, bool) { return nullptr; }
bool GIF_GetSize(const void*, int32_t, int32_t*, int32_t*) { return false; }
bool ReadGIF_Async(const void*, int32_t, ImageDecodeCallback, void*, int32_t, int32_t) { return false; }
void FreeGIF(void*) {}
